package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class NativeSurfaceSampler {
    static {
        VornhaliteNatives.load();
    }

    private NativeSurfaceSampler() {}

    /** Native address of a direct buffer, 0 for a buffer that is not direct. */
    public static native long address0(ByteBuffer buffer);
}
