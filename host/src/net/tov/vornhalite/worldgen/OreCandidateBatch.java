package net.tov.vornhalite.worldgen;

import net.tov.vornhalite.natives.VornhaliteNatives;

public final class OreCandidateBatch {
    static {
        VornhaliteNatives.load();
    }

    private OreCandidateBatch() {}

    /**
     * Block positions covered by up to 64 balls (x, y, z, r records) inside a region, each once,
     * packed as (ball << 24) | (lz << 16) | (ly << 8) | lx; the number written, or -1.
     */
    public static native int collect0(double[] balls, int count, int[] output, int originX,
            int originY, int originZ, int width, int height, int minY, int maxY);
}
