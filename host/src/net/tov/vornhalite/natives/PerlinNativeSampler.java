package net.tov.vornhalite.natives;

import java.nio.ByteBuffer;

public final class PerlinNativeSampler {
    static {
        VornhaliteNatives.load();
    }

    private PerlinNativeSampler() {}

    /** Native address of a direct buffer, 0 for a buffer that is not direct. */
    public static native long address0(ByteBuffer buffer);
}
