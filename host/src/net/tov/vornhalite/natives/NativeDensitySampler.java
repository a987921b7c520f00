package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeDensitySampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeDensitySampler() {}

    /**
     * The preliminary surface level of column (x, z): the first y of maxY, maxY - step, ... (not
     * below minY) at which the density program (programLength bytes of the direct buffer program)
     * exceeds 0.390625. inputs holds inputCount (value, flag) pairs of doubles for the program's
     * optional inputs (flag 1.0 = present); cacheCount memo slots serve its cached calls for the
     * whole scan. Returns Integer.MAX_VALUE when no level qualifies and Integer.MIN_VALUE for a
     * rejected request (programLength 1..262144 within the buffer, inputCount 0..128, cacheCount
     * 0..1024, step >= 1, minY above Integer.MIN_VALUE, 0 <= maxY - minY <= 65536) or a failed
     * evaluation.
     */
    public static native int preliminarySurfaceLevel0(ByteBuffer program, int programLength,
            ByteBuffer inputs, int inputCount, int cacheCount, int x, int z, int minY, int maxY,
            int step);
}
