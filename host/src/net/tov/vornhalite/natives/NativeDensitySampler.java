package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeDensitySampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeDensitySampler() {}

    /**
     * Evaluates the density program in the first programLength bytes of a direct buffer over the
     * cell of width x width x height block positions from (baseX, baseY, baseZ). Writes the
     * width x width x height values to output in cell output order (top layer first: sample
     * (x, y, z) at ((height - 1 - y) x width + x) x width + z) and returns true; returns false,
     * with output untouched, on a rejected argument (width 1..32, height 1..1024, at most 1024
     * samples, program length 1..262144 within the buffer, output long enough) or a program that
     * fails.
     */
    public static native boolean evaluate0(ByteBuffer program, int programLength, int baseX,
            int baseY, int baseZ, int width, int height, double[] output);

    /**
     * As evaluate0, with inputCount input channels (0..8192) of width x width x height doubles each,
     * channel after channel, in cell output order, in a direct buffer (not looked at when
     * inputCount is 0).
     */
    public static native boolean evaluateWithInputs0(ByteBuffer program, int programLength,
            ByteBuffer inputs, int inputCount, int baseX, int baseY, int baseZ, int width,
            int height, double[] output);
}
