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

    /** Work done on one of several threads, given the thread's number. */
    public interface ThreadTask {
        void run(int thread) throws Exception;
    }

    /**
     * Runs the task on that many new threads at once, each with the JVM's default stack size (the
     * stack native frames get in production), waits for all of them and rethrows the first failure.
     */
    public static void onThreads(int count, ThreadTask task) throws InterruptedException {
        Thread[] threads = new Thread[count];
        Throwable[] failure = new Throwable[count];
        for (int t = 0; t < count; t++) {
            final int index = t;
            threads[t] = new Thread(() -> {
                try {
                    task.run(index);
                } catch (Throwable e) {
                    failure[index] = e;
                }
            });
            threads[t].start();
        }
        for (Thread t : threads) {
            t.join();
        }
        for (int t = 0; t < count; t++) {
            if (failure[t] != null) {
                throw new AssertionError("thread " + t, failure[t]);
            }
        }
    }
}
