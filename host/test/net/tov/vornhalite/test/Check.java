package net.tov.vornhalite.test;

/** Assertions of the Java tests; doubles are compared by their raw bits. */
public final class Check {
    private Check() {}

    public static void isTrue(boolean condition, String what) {
        if (!condition) {
            throw new AssertionError(what);
        }
    }

    public static void equal(long expected, long actual, String what) {
        if (expected != actual) {
            throw new AssertionError(what + ": expected " + expected + " but was " + actual);
        }
    }

    public static void sameBits(double expected, double actual, String what) {
        if (Double.doubleToRawLongBits(expected) != Double.doubleToRawLongBits(actual)) {
            throw new AssertionError(what + ": expected " + expected + " (0x"
                    + Long.toHexString(Double.doubleToRawLongBits(expected)) + ") but was " + actual
                    + " (0x" + Long.toHexString(Double.doubleToRawLongBits(actual)) + ")");
        }
    }

    public static void sameBits(double[] expected, double[] actual, String what) {
        equal(expected.length, actual.length, what + " length");
        for (int i = 0; i < expected.length; i++) {
            sameBits(expected[i], actual[i], what + " [" + i + "]");
        }
    }

    public static void same(int[] expected, int[] actual, String what) {
        equal(expected.length, actual.length, what + " length");
        for (int i = 0; i < expected.length; i++) {
            equal(expected[i], actual[i], what + " [" + i + "]");
        }
    }
}
