package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeClimateSampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeClimateSampler() {}

    /**
     * Samples the climate noises of a plan (80 + 40 x output.length bytes of records) at block
     * (x, z) into output, 2 to 6 values; false, with output untouched, on any rejected input.
     */
    public static native boolean sampleBatch0(ByteBuffer plan, int x, int z, double[] output);
}
