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

    /**
     * The lowest cell index r in [firstDry, count] from which every cell of the column lies between
     * two negative corner planes (all four corner densities in [-65536, -2^-24]); count when no
     * cell counts as air. The arrays hold one density per corner plane 0..count. Only a 388-byte
     * fused terrain program with a non-positive final constant and a positive terrain scale is
     * accepted; any other program, and every rejected argument, answers count.
     */
    public static native int firstAirCell0(ByteBuffer bytecode, int length, double[] leftNear,
            double[] leftFar, double[] rightNear, double[] rightFar, int firstDry, int count);

    /**
     * Evaluates the density program in the first programLength bytes of a direct buffer at the
     * count points (x, y + i x step, z), i = 0 .. count - 1, and writes value i to output[i];
     * returns true, or false with output untouched on a rejected argument (program length
     * 1..262144 within the buffer, inputCount 0..128, count 1..256, step at least 1, the last y an
     * int, output at least count long) or a program that fails (op_interpolated and opcodes above
     * 31 among them; on AVX2 machines also an executed infinite or NaN literal). inputs holds
     * inputCount channels of count doubles each, channel after channel, in point order (not looked
     * at when inputCount is 0).
     */
    public static native boolean evaluateSlice0(ByteBuffer program, int programLength,
            ByteBuffer inputs, int inputCount, int x, int y, int z, int step, int count,
            double[] output);

    /**
     * Evaluates the density program at the width x width x height points
     * (x + xi x stepXz, y + yi x stepY, z + zi x stepXz) and writes the value of (xi, yi, zi) to
     * output[(xi x width + zi) x height + yi]; returns true, or false with output untouched on a
     * rejected argument (width 1..16, height 1..256, at most 1280 points, steps at least 1, the
     * last x, y and z ints, and the limits of evaluateSlice0) or a program that fails. Input
     * channels hold width x width x height doubles each, in the output's order.
     */
    public static native boolean evaluateLattice0(ByteBuffer program, int programLength,
            ByteBuffer inputs, int inputCount, int x, int y, int z, int stepXz, int stepY,
            int width, int height, double[] output);
}
