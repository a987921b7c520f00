package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class PerlinNativeSampler {
    static {
        VornhaliteNatives.load();
    }

    private PerlinNativeSampler() {}

    /** Native address of a direct buffer, 0 for a buffer that is not direct. */
    public static native long address0(ByteBuffer buffer);

    /**
     * Normal noise (running sum) of two octave lists at {@code count} points of a column,
     * (x, y + i * yStep, z) for i = 0..count-1, into {@code output[0..count)}. Octave counts 0..32,
     * non-zero addresses from {@link #address0}, {@code count} 1..256 and an output at least that
     * long; returns false, with {@code output} untouched, for any other request.
     */
    public static native boolean sample0(long firstAddress, int firstOctaves, long secondAddress,
            int secondOctaves, double valueFactor, double x, double y, double z, double yStep,
            int count, double[] output);

    /**
     * Exact normal noise (running sum) of two octave lists on the grid of points
     * (x + ix * xStep, y + iy * yStep, z + iz * zStep), the value of sample (ix, iy, iz) at
     * {@code output[(ix * zCount + iz) * yCount + iy]}. Octave counts 0..32, non-zero addresses,
     * each count 1..4096 with xCount * yCount * zCount at most 4096, and an output at least that
     * long; returns false, with {@code output} untouched, for any other request.
     */
    public static native boolean sampleGrid0(long firstAddress, int firstOctaves,
            long secondAddress, int secondOctaves, double valueFactor, double x, double y,
            double z, double xStep, double yStep, double zStep, int xCount, int yCount,
            int zCount, double[] output);

    /**
     * The approximate single-precision normal noise on the same grid, widened to double: exactly
     * the values {@link #sampleApproximateGridFloat0} returns. Same checks as
     * {@link #sampleGrid0}.
     */
    public static native boolean sampleApproximateGrid0(long firstAddress, int firstOctaves,
            long secondAddress, int secondOctaves, double valueFactor, double x, double y,
            double z, double xStep, double yStep, double zStep, int xCount, int yCount,
            int zCount, double[] output);

    /** The approximate single-precision normal noise on the grid, as floats. */
    public static native boolean sampleApproximateGridFloat0(long firstAddress, int firstOctaves,
            long secondAddress, int secondOctaves, double valueFactor, double x, double y,
            double z, double xStep, double yStep, double zStep, int xCount, int yCount,
            int zCount, float[] output);
}
