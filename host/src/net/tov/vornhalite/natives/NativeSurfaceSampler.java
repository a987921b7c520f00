package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeSurfaceSampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeSurfaceSampler() {}

    /** Native address of a direct buffer, 0 for a buffer that is not direct. */
    public static native long address0(ByteBuffer buffer);

    /**
     * Surface-rule results of one column: the program, request, result and cache blocks at native
     * addresses (from address0), |count| positions from the request's y down. Returns the number
     * of 12-byte records written (1 to 8), or -1.
     */
    public static native int columnAddress5(long program, int programLength, long input,
            long output, long cache, int count, int x, int z);
}
