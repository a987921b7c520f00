package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import net.tov.vornhalite.natives.NativeSurfaceSampler;
import net.tov.vornhalite.natives.PerlinNativeSampler;
import net.tov.vornhalite.natives.VornhaliteNatives;

public final class RuntimeTests {
    private RuntimeTests() {}

    public static void testCapabilitiesUseOnlyBitZero() {
        int bits = VornhaliteNatives.capabilities0();
        Check.isTrue((bits & ~VornhaliteNatives.AVX2) == 0, "only bit 0 may be set: " + bits);
        Check.equal(bits, VornhaliteNatives.capabilities0(), "stable answer");
    }

    /** The portable variant of the library reports no AVX2, so its kernels are the portable ones. */
    public static void testPortableVariantReportsNoAvx2() {
        if (Boolean.getBoolean("vornhalite.expectPortable")) {
            Check.equal(0, VornhaliteNatives.capabilities0(), "capabilities of the portable variant");
        }
    }

    public static void testAddressOfDirectBuffers() {
        ByteBuffer direct = ByteBuffer.allocateDirect(64);
        long a = NativeSurfaceSampler.address0(direct);
        Check.isTrue(a != 0, "direct buffer has an address");
        Check.equal(a, PerlinNativeSampler.address0(direct), "both address queries agree");
        Check.equal(0, NativeSurfaceSampler.address0(ByteBuffer.allocate(64)), "heap buffer");
        Check.equal(0, PerlinNativeSampler.address0(null), "null buffer");
    }

    public static void testCapabilitiesFromManyThreads() throws Exception {
        int expected = VornhaliteNatives.capabilities0();
        int[] seen = new int[8];
        Check.onThreads(seen.length, index -> seen[index] = VornhaliteNatives.capabilities0());
        for (int s : seen) {
            Check.equal(expected, s, "capability seen by a thread");
        }
    }
}
