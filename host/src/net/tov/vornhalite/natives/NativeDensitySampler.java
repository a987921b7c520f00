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
     * The lowest cell index r in [firstDry, count] from which every cell of the column lies between
     * two negative corner planes (all four corner densities in [-65536, -2^-24]); count when no
     * cell counts as air. The arrays hold one density per corner plane 0..count. Only a 388-byte
     * fused terrain program with a non-positive final constant and a positive terrain scale is
     * accepted; any other program, and every rejected argument, answers count.
     */
    public static native int firstAirCell0(ByteBuffer bytecode, int length, double[] leftNear,
            double[] leftFar, double[] rightNear, double[] rightFar, int firstDry, int count);
}
