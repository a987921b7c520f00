package net.tov.vornhalite.natives;

public final class NativeGeodeSampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeGeodeSampler() {}

    /**
     * The positions of a size x size x size box (origin x, y, z) whose sum over the point records
     * (px, py, pz, w in box-local blocks, 1 to 64 of them) of 1 / sqrt(w + squared distance) +
     * noise x multiplier reaches the threshold, less a small tolerance; the noise is the normal
     * noise of the two octave lists (addresses from address0) times factor. Writes the indices
     * lx + size x (ly + size x lz) in ascending order to output and returns their number, or -1,
     * with output untouched, on any rejected argument.
     */
    public static native int filter0(long firstAddress, int firstCount, long secondAddress,
            int secondCount, double factor, int x, int y, int z, int size, double multiplier,
            double threshold, int[] points, int[] output);
}
