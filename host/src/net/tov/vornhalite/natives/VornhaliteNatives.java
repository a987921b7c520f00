package net.tov.vornhalite.natives;

/** Loads the native library and reports what the processor lets it use. */
public final class VornhaliteNatives {
    /** Bit of {@link #capabilities0()}: the AVX2 kernels run on this machine. */
    public static final int AVX2 = 1;

    private static boolean loaded;

    private VornhaliteNatives() {}

    /**
     * The system property naming the library file by its absolute path; without it the library is
     * looked up by name on {@code java.library.path}.
     */
    public static final String LIBRARY_PROPERTY = "vornhalite.library";

    /**
     * Loads the native library, once: the file named by {@link #LIBRARY_PROPERTY} with {@link
     * System#load}, else {@code vornhalite_native} from {@code java.library.path} with {@link
     * System#loadLibrary} ({@code libvornhalite_native.so} on Linux, {@code
     * libvornhalite_native.dylib} on macOS, {@code vornhalite_native.dll} on Windows).
     */
    public static synchronized void load() {
        if (!loaded) {
            String path = System.getProperty(LIBRARY_PROPERTY);
            if (path != null) {
                System.load(path);
            } else {
                System.loadLibrary("vornhalite_native");
            }
            loaded = true;
        }
    }

    static {
        load();
    }

    /**
     * What the library uses on this machine: bit 0 ({@link #AVX2}) is set when the processor and
     * the operating system allow the AVX2 kernels, which every entry point then chooses; otherwise
     * the portable baseline x86-64 kernels run. Either way the results are the same bits.
     */
    public static native int capabilities0();
}
