package net.tov.vornhalite.natives;

public final class BlendedNativeSampler {
    static {
        VornhaliteNatives.load();
    }

    private BlendedNativeSampler() {}

    /**
     * Blended noise of three octave lists (minimum and maximum limit lists of 16 slots, main list
     * of 8 slots, addresses from {@link PerlinNativeSampler#address0}) on the integer grid
     * (baseX + ix * stepX, baseY + iy * stepY, baseZ + iz * stepZ) (int arithmetic that wraps),
     * sample (ix, iy, iz) at {@code output[(ix * zCount + iz) * yCount + iy]}. Counts 1..256 with
     * a product of at most 4096, non-zero addresses and an output at least that long; returns
     * false, with {@code output} untouched, for any other request.
     */
    public static native boolean sampleGrid0(long minAddress, long maxAddress, long mainAddress,
            double xzMultiplier, double yMultiplier, double xzFactor, double yFactor,
            double smearScaleMultiplier, int baseX, int baseY, int baseZ, int stepX, int stepY,
            int stepZ, int xCount, int yCount, int zCount, double[] output);
}
