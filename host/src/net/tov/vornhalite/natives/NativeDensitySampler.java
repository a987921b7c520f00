package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeDensitySampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeDensitySampler() {}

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
