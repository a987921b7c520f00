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

    /**
     * Second pass: the final aquifer material of each of the first {@code deferredCount} cell
     * indices of {@code deferredIndices} (as {@link #prepare0} listed them), from its density, its
     * {@code barrierValues} entry and its candidate pair, into {@code output}. Only those blocks are
     * written; with {@code deferredCount} 0 nothing is. {@code fluidLevels} (1..4096 entries) and
     * {@code fluidTypes} are indexed by location key.
     */
    public static native boolean evaluate0(double[] densityValues, double[] barrierValues,
            long[] candidates, int[] fluidLevels, byte[] fluidTypes, int globalFluidLevel,
            byte globalFluidType, int baseY, int cellWidth, int cellHeight,
            int[] deferredIndices, int deferredCount, byte[] output);

    /**
     * The packed candidate pair (the three nearest aquifer centres) of every open block (density
     * not above 0, global material other than lava, 3) into {@code candidates[2c]} and
     * {@code [2c + 1]}; other pairs are left as they were. {@code globalMaterials}: 1 air, 2 water,
     * 3 lava per block; {@code packedLocations}: one packed centre offset per aquifer grid cell
     * (1..4096), keyed (gy * gridSizeZ + gz) * gridSizeX + gx from the minimum grid corner.
     */
    public static native boolean locate0(double[] densityValues, byte[] globalMaterials,
            long[] candidates, short[] packedLocations, int minGridX, int minGridY, int minGridZ,
            int gridSizeX, int gridSizeZ, int baseX, int baseY, int baseZ, int cellWidth,
            int cellHeight);

    /**
     * One requirement byte per block from the candidate pairs {@link #locate0} wrote: bit 0 when
     * the block's material will need its barrier value, bit 1 when the nearest aquifer's fluid at
     * the block is water; 0 for solid blocks and blocks in the global lava.
     */
    public static native boolean classify0(double[] densityValues, byte[] globalMaterials,
            long[] candidates, int[] fluidLevels, byte[] fluidTypes, int baseY, int cellWidth,
            int cellHeight, byte[] output);

    /**
     * First pass: the aquifer material of every block (0 keep solid, 1 air, 2 water, 3 lava, plus
     * 4 to schedule a fluid update) into {@code output}; each block that needs its barrier value is
     * appended to {@code deferredIndices} (length at least the block count) with its candidate pair
     * written, and their number goes to {@code deferredCount[0]} (written on success only).
     * {@code globalFluidType}: 2 water, 3 lava, 4 water without the deep lava band.
     */
    public static native boolean prepare0(double[] densityValues, long[] candidates,
            short[] packedLocations, int[] fluidLevels, byte[] fluidTypes, int globalFluidLevel,
            byte globalFluidType, int minGridX, int minGridY, int minGridZ, int gridSizeX,
            int gridSizeZ, int baseX, int baseY, int baseZ, int cellWidth, int cellHeight,
            int[] deferredIndices, int[] deferredCount, byte[] output);

    /**
     * Size in bytes of an aquifer context block for {@code count} locations (1..4096); 0 when
     * the count is out of range or the machine has no AVX2, where context blocks are unavailable.
     */
    public static native int contextBytes0(int count);

    /**
     * Builds a context block in a direct buffer (8-aligned, at least {@link #contextBytes0} of
     * {@code locations.length} bytes) from the location codes, levels and types of a location grid
     * with minimum corner (minX, minY, minZ) and extent sizeX x sizeZ. The block is tied to the
     * buffer's address; false leaves the buffer as it was.
     */
    public static native boolean createContext0(java.nio.ByteBuffer buffer, short[] locations,
            int[] levels, byte[] types, int minX, int minY, int minZ, int sizeX, int sizeZ);

    /**
     * The {@link #prepare0} of one cell against a context block: returns the number of deferred
     * blocks and writes their packed candidates, their indices and every block's material, or -1
     * with no array written.
     */
    public static native int prepareContextResult0(java.nio.ByteBuffer buffer, double[] density,
            long[] candidates, int globalLevel, byte globalType, int baseX, int baseY, int baseZ,
            int cellWidth, int cellHeight, int[] deferred, byte[] output);
}
