package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.PerlinNativeSampler;

/**
 * sampleGrid0 against the same noise in plain Java ({@link JavaNormalGrid}) on this JVM, in
 * alternating rounds after a warm-up, and the cost of the JNI crossing itself (a request rejected
 * before any JNI call, and an accepted 1 x 1 x 1 request without octaves). Before timing, the
 * two implementations are checked to give the same bits. Not a test class: run through the
 * bench_java_grid target.
 */
public final class GridBenchmark {
    private GridBenchmark() {}

    private static OctaveList list(SplittableRandom random, int n, double inputFactor) {
        return OctaveList.randomAllActive(random, n, inputFactor);
    }

    private static final class Shape {
        final String name;
        final OctaveList first;
        final OctaveList second;
        final double xStep;
        final double yStep;
        final double zStep;
        final int xCount;
        final int yCount;
        final int zCount;

        Shape(String name, OctaveList first, OctaveList second, double xStep, double yStep,
                double zStep, int xCount, int yCount, int zCount) {
            this.name = name;
            this.first = first;
            this.second = second;
            this.xStep = xStep;
            this.yStep = yStep;
            this.zStep = zStep;
            this.xCount = xCount;
            this.yCount = yCount;
            this.zCount = zCount;
        }

        int size() {
            return xCount * yCount * zCount;
        }

        /** Request n of a walk over neighbouring x ranges (warm) or far apart ones (cold). */
        double x(int n, boolean warm) {
            return warm ? 64.0 + xStep * (xCount - 1) * (n % 64) : 64.0 + 1000.0 * (n % 97);
        }
    }

    private static volatile double sink;

    private static boolean nativeGrid(Shape s, double x, double[] out) {
        return PerlinNativeSampler.sampleGrid0(s.first.address, s.first.count(), s.second.address,
                s.second.count(), 0.75, x, -64.0, 300.0, s.xStep, s.yStep, s.zStep, s.xCount,
                s.yCount, s.zCount, out);
    }

    private static long timeNative(Shape s, int requests, boolean warm, double[] out) {
        long start = System.nanoTime();
        for (int n = 0; n < requests; n++) {
            nativeGrid(s, s.x(n, warm), out);
        }
        long elapsed = System.nanoTime() - start;
        sink = out[out.length - 1];
        return elapsed;
    }

    private static long timeJava(Shape s, JavaNormalGrid java, int requests, boolean warm,
            double[] out) {
        long start = System.nanoTime();
        for (int n = 0; n < requests; n++) {
            java.sample(s.first, s.second, 0.75, s.x(n, warm), -64.0, 300.0, s.xStep, s.yStep,
                    s.zStep, s.xCount, s.yCount, s.zCount, out);
        }
        long elapsed = System.nanoTime() - start;
        sink = out[out.length - 1];
        return elapsed;
    }

    /** The two implementations agree bit for bit on the benchmark's requests. */
    private static void verify(Shape s, JavaNormalGrid java) {
        double[] a = new double[s.size()];
        double[] b = new double[s.size()];
        for (int n = 0; n < 130; n++) {
            double x = s.x(n, n % 2 == 0);
            Check.isTrue(nativeGrid(s, x, a), "accepted");
            java.sample(s.first, s.second, 0.75, x, -64.0, 300.0, s.xStep, s.yStep, s.zStep,
                    s.xCount, s.yCount, s.zCount, b);
            Check.sameBits(b, a, s.name + " request " + n);
        }
        // And the Java grid is the point form.
        for (int i = 0; i < s.xCount; i += 3) {
            for (int l = 0; l < s.zCount; l += 2) {
                for (int j = 0; j < s.yCount; j++) {
                    double x = s.x(129, false);
                    Check.sameBits(ReferenceNoise.normalRunning(s.first, s.second, 0.75,
                            i * s.xStep + x, j * s.yStep - 64.0, l * s.zStep + 300.0),
                            b[(i * s.zCount + l) * s.yCount + j], s.name + " point form");
                }
            }
        }
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private static void compare(Shape s, boolean warm, int requests, int rounds) {
        JavaNormalGrid java = new JavaNormalGrid(4096);
        double[] out = new double[s.size()];
        for (int w = 0; w < 5; w++) {
            timeNative(s, requests, warm, out);
            timeJava(s, java, requests, warm, out);
        }
        double[] nativeTimes = new double[rounds];
        double[] javaTimes = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            nativeTimes[r] = timeNative(s, requests, warm, out) / (double) requests;
            javaTimes[r] = timeJava(s, java, requests, warm, out) / (double) requests;
        }
        double n = median(nativeTimes);
        double j = median(javaTimes);
        System.out.printf("%-28s %-5s sampleGrid0 %9.1f us   Java %9.1f us   speed-up %5.2fx%n",
                s.name, warm ? "warm" : "cold", n / 1000.0, j / 1000.0, j / n);
    }

    /** Nanoseconds per call of a rejected request and of an accepted 1 x 1 x 1 request. */
    private static double[] crossing(Shape s, int calls, int rounds) {
        double[] one = new double[1];
        long a = s.first.address;
        double[] rejected = new double[rounds];
        double[] point = new double[rounds];
        for (int r = 0; r < rounds + 3; r++) {
            long start = System.nanoTime();
            for (int n = 0; n < calls; n++) {
                // 33 octaves: rejected by the first test, before any JNI function is called.
                PerlinNativeSampler.sampleGrid0(a, 33, a, 0, 1.0, n, 0, 0, 1, 1, 1, 1, 1, 1, one);
            }
            long mid = System.nanoTime();
            for (int n = 0; n < calls; n++) {
                // Accepted, no octaves: the argument checks, GetArrayLength and one copy.
                PerlinNativeSampler.sampleGrid0(a, 0, a, 0, 1.0, n, 0, 0, 1, 1, 1, 1, 1, 1, one);
            }
            long end = System.nanoTime();
            if (r >= 3) {
                rejected[r - 3] = (mid - start) / (double) calls;
                point[r - 3] = (end - mid) / (double) calls;
            }
        }
        sink = one[0];
        return new double[] {median(rejected), median(point)};
    }

    public static void main(String[] args) {
        SplittableRandom random = new SplittableRandom(2024);
        Shape large = new Shape("16x16x16, 16+16 slots", list(random, 16, 0x1p-15),
                list(random, 16, 0x1p-15), 1.0, 1.0, 1.0, 16, 16, 16);
        Shape small = new Shape("5x33x5, 9+9 slots", list(random, 9, 0x1p-7),
                list(random, 9, 0x1p-7), 4.0, 8.0, 4.0, 5, 33, 5);
        System.out.println("native AVX2: " + ((net.tov.vornhalite.natives.VornhaliteNatives
                .capabilities0() & 1) != 0));
        for (Shape s : new Shape[] {large, small}) {
            verify(s, new JavaNormalGrid(4096));
        }
        System.out.println("bit-identical: sampleGrid0 = Java grid = point form on every checked"
                + " request");
        if (args.length > 0 && args[0].equals("--smoke")) {
            // One short timing of each form, for the build's smoke test; no figures to read.
            compare(large, false, 2, 1);
            compare(small, true, 2, 1);
            return;
        }
        for (int pass = 0; pass < 2; pass++) {
            compare(large, false, 200, 15);
            compare(large, true, 200, 15);
            compare(small, false, 500, 15);
            compare(small, true, 500, 15);
        }
        double[] large16 = new double[large.size()];
        double request = timeNative(large, 200, false, large16) / 200.0;
        double[] c = crossing(large, 200000, 9);
        System.out.printf("JNI crossing: rejected call %.1f ns (%.3f%% of a 16^3 request),"
                + " 1x1x1 without octaves %.1f ns (%.3f%%); 16^3 request %.1f us%n",
                c[0], 100.0 * c[0] / request, c[1], 100.0 * c[1] / request, request / 1000.0);
    }
}
