package net.tov.vornhalite.natives;

/** Loads the native library and reports what the processor lets it use. */
public final class VornhaliteNatives {
    /** Bit of {@link #capabilities0()}: the AVX2 kernels run on this machine. */
    public static final int AVX2 = 1;

    private static boolean loaded;

    private VornhaliteNatives() {}

    /** Loads {@code vornhalite_native} from {@code java.library.path}, once. */
    public static synchronized void load() {
        if (!loaded) {
            System.loadLibrary("vornhalite_native");
            loaded = true;
        }
    }

    static {
        load();
    }

    public static native int capabilities0();
}
