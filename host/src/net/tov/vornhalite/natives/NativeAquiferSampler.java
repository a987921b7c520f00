package net.tov.vornhalite.natives;

/**
 * Per-block aquifer decisions of one cell of width x width x height blocks (at most 1024), on
 * arrays in cell output order (top layer first). The two-pass protocol: {@link #prepare0} decides
 * every block it can and lists the blocks that need a barrier value with their packed candidates;
 * the host computes one barrier value per listed block and {@link #evaluate0} decides them.
 * Every method returns false for a rejected argument or a failed kernel; a failed kernel may have
 * written part of its outputs.
 */
public final class NativeAquiferSampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeAquiferSampler() {}

    public static native boolean evaluate0(double[] densityValues, double[] barrierValues,
            long[] candidates, int[] fluidLevels, byte[] fluidTypes, int globalFluidLevel,
            byte globalFluidType, int baseY, int cellWidth, int cellHeight,
            int[] deferredIndices, int deferredCount, byte[] output);

    public static native boolean locate0(double[] densityValues, byte[] globalMaterials,
            long[] candidates, short[] packedLocations, int minGridX, int minGridY, int minGridZ,
            int gridSizeX, int gridSizeZ, int baseX, int baseY, int baseZ, int cellWidth,
            int cellHeight);

    public static native boolean classify0(double[] densityValues, byte[] globalMaterials,
            long[] candidates, int[] fluidLevels, byte[] fluidTypes, int baseY, int cellWidth,
            int cellHeight, byte[] output);

    public static native boolean prepare0(double[] densityValues, long[] candidates,
            short[] packedLocations, int[] fluidLevels, byte[] fluidTypes, int globalFluidLevel,
            byte globalFluidType, int minGridX, int minGridY, int minGridZ, int gridSizeX,
            int gridSizeZ, int baseX, int baseY, int baseZ, int cellWidth, int cellHeight,
            int[] deferredIndices, int[] deferredCount, byte[] output);
}
