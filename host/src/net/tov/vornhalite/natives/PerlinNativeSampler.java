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
}
