package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.BlendedNativeSampler;
import net.tov.vornhalite.natives.PerlinNativeSampler;
import net.tov.vornhalite.natives.VornhaliteNatives;

/**
 * The noise entry points against the strong pure-Java form of the same noise
 * ({@link StrongJavaNoise}) on this JVM: columns ({@code sample0}), grids ({@code sampleGrid0})
 * and blended grids ({@code BlendedNativeSampler.sampleGrid0}). Before anything is timed, every
 * workload is checked bit for bit: the library against the Java form on the benchmark's own
 * requests, and the Java form against the point form of {@link ReferenceNoise}. Requests move to
 * new positions so that no cache hides the work; the two sides run in alternating rounds and the
 * medians are compared. Not a test class: run through the bench_java_noise targets.
 */
public final class NoiseBenchmark {
    private NoiseBenchmark() {}

    private static volatile double sink;

    private static OctaveList list(SplittableRandom random, int n, double inputFactor) {
        return OctaveList.randomAllActive(random, n, inputFactor);
    }

    /** One kind of request, run natively or in Java at request number n into out. */
    private abstract static class Workload {
        final String name;
        final int size;

        Workload(String name, int size) {
            this.name = name;
            this.size = size;
        }

        abstract boolean runNative(int n, double[] out);

        abstract void runJava(StrongJavaNoise java, int n, double[] out);

        /** The point form's value of element e of request n. */
        abstract double point(int n, int e);
    }

    private static final double FACTOR = 0.75;

    /** A normal-noise workload: its two lists, as the library and the Java form take them. */
    private abstract static class Normal extends Workload {
        final OctaveList first;
        final OctaveList second;
        final StrongJavaNoise.Unpacked firstJ;
        final StrongJavaNoise.Unpacked secondJ;

        Normal(String name, int size, OctaveList first, OctaveList second) {
            super(name, size);
            this.first = first;
            this.second = second;
            this.firstJ = new StrongJavaNoise.Unpacked(first);
            this.secondJ = new StrongJavaNoise.Unpacked(second);
        }
    }

    private static final class Column extends Normal {
        final double yStep;

        Column(String name, OctaveList first, OctaveList second, double yStep) {
            super(name, 256, first, second);
            this.yStep = yStep;
        }

        double x(int n) {
            return 64.5 + 1000.25 * (n % 97);
        }

        double z(int n) {
            return 300.75 - 731.5 * (n % 89);
        }

        @Override
        boolean runNative(int n, double[] out) {
            return PerlinNativeSampler.sample0(first.address, first.count(), second.address,
                    second.count(), FACTOR, x(n), -64.0, z(n), yStep, size, out);
        }

        @Override
        void runJava(StrongJavaNoise java, int n, double[] out) {
            java.normalColumn(firstJ, secondJ, FACTOR, x(n), -64.0, z(n), yStep, size, out);
        }

        @Override
        double point(int n, int e) {
            return ReferenceNoise.normalRunning(first, second, FACTOR, x(n), e * yStep - 64.0,
                    z(n));
        }
    }

    private static final class Grid extends Normal {
        final double[] step;
        final int[] count;

        Grid(String name, OctaveList first, OctaveList second, double[] step, int[] count) {
            super(name, count[0] * count[1] * count[2], first, second);
            this.step = step;
            this.count = count;
        }

        double x(int n) {
            return 64.0 + 1000.0 * (n % 97);
        }

        double z(int n) {
            return 300.0 - 700.0 * (n % 89);
        }

        @Override
        boolean runNative(int n, double[] out) {
            return PerlinNativeSampler.sampleGrid0(first.address, first.count(), second.address,
                    second.count(), FACTOR, x(n), -64.0, z(n), step[0], step[1], step[2],
                    count[0], count[1], count[2], out);
        }

        @Override
        void runJava(StrongJavaNoise java, int n, double[] out) {
            java.normalGrid(firstJ, secondJ, FACTOR, x(n), -64.0, z(n), step[0], step[1],
                    step[2], count[0], count[1], count[2], out);
        }

        @Override
        double point(int n, int e) {
            int j = e % count[1];
            int l = (e / count[1]) % count[2];
            int i = e / (count[1] * count[2]);
            return ReferenceNoise.normalRunning(first, second, FACTOR, i * step[0] + x(n),
                    j * step[1] - 64.0, l * step[2] + z(n));
        }
    }

    private static final class Blended extends Workload {
        final OctaveList min;
        final OctaveList max;
        final OctaveList main;
        final StrongJavaNoise.Unpacked minJ;
        final StrongJavaNoise.Unpacked maxJ;
        final StrongJavaNoise.Unpacked mainJ;
        final double[] config;
        final int[] step;
        final int[] count;

        Blended(String name, OctaveList min, OctaveList max, OctaveList main, double[] config,
                int[] step, int[] count) {
            super(name, count[0] * count[1] * count[2]);
            this.min = min;
            this.max = max;
            this.main = main;
            this.minJ = new StrongJavaNoise.Unpacked(min);
            this.maxJ = new StrongJavaNoise.Unpacked(max);
            this.mainJ = new StrongJavaNoise.Unpacked(main);
            this.config = config;
            this.step = step;
            this.count = count;
        }

        int x(int n) {
            return 16 * (n % 97) * 64;
        }

        int z(int n) {
            return -16 * (n % 89) * 64;
        }

        @Override
        boolean runNative(int n, double[] out) {
            return BlendedNativeSampler.sampleGrid0(min.address, max.address, main.address,
                    config[0], config[1], config[2], config[3], config[4], x(n), -64, z(n),
                    step[0], step[1], step[2], count[0], count[1], count[2], out);
        }

        @Override
        void runJava(StrongJavaNoise java, int n, double[] out) {
            java.blendedGrid(minJ, maxJ, mainJ, config, x(n), -64, z(n), step[0], step[1],
                    step[2], count[0], count[1], count[2], out);
        }

        @Override
        double point(int n, int e) {
            int j = e % count[1];
            int l = (e / count[1]) % count[2];
            int i = e / (count[1] * count[2]);
            return BlendedTests.blended(min, max, main, config, x(n) + i * step[0],
                    -64 + j * step[1], z(n) + l * step[2]);
        }
    }

    /** The library, the Java form and the point form agree bit for bit on w's requests. */
    private static void verify(Workload w) {
        StrongJavaNoise java = new StrongJavaNoise();
        double[] a = new double[w.size];
        double[] b = new double[w.size];
        SplittableRandom random = new SplittableRandom(7);
        for (int n = 0; n < 120; n++) {
            Check.isTrue(w.runNative(n, a), w.name + ": accepted");
            w.runJava(java, n, b);
            Check.sameBits(a, b, w.name + " request " + n);
            for (int m = 0; m < 24; m++) {
                int e = random.nextInt(w.size);
                Check.sameBits(w.point(n, e), b[e], w.name + " request " + n + " point " + e);
            }
        }
    }

    private static long timeNative(Workload w, int first, int requests, double[] out) {
        long start = System.nanoTime();
        for (int n = first; n < first + requests; n++) {
            w.runNative(n, out);
        }
        long elapsed = System.nanoTime() - start;
        sink = out[out.length - 1];
        return elapsed;
    }

    private static long timeJava(Workload w, StrongJavaNoise java, int first, int requests,
            double[] out) {
        long start = System.nanoTime();
        for (int n = first; n < first + requests; n++) {
            w.runJava(java, n, out);
        }
        long elapsed = System.nanoTime() - start;
        sink = out[out.length - 1];
        return elapsed;
    }

    private static double median(double[] values) {
        double[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private static void compare(Workload w, int requests, int rounds) {
        StrongJavaNoise java = new StrongJavaNoise();
        double[] out = new double[w.size];
        for (int r = 0; r < 6; r++) {
            timeNative(w, r * requests, requests, out);
            timeJava(w, java, r * requests, requests, out);
        }
        double[] nativeTimes = new double[rounds];
        double[] javaTimes = new double[rounds];
        for (int r = 0; r < rounds; r++) {
            // Alternate which side goes first, so neither always meets the other's cache.
            if (r % 2 == 0) {
                nativeTimes[r] = timeNative(w, r * requests, requests, out) / (double) requests;
                javaTimes[r] = timeJava(w, java, r * requests, requests, out) / (double) requests;
            } else {
                javaTimes[r] = timeJava(w, java, r * requests, requests, out) / (double) requests;
                nativeTimes[r] = timeNative(w, r * requests, requests, out) / (double) requests;
            }
        }
        double n = median(nativeTimes);
        double j = median(javaTimes);
        System.out.printf("%-44s native %8.2f us   Java %8.2f us   Java/native %5.2fx%n", w.name,
                n / 1000.0, j / 1000.0, j / n);
    }

    public static void main(String[] args) {
        SplittableRandom random = new SplittableRandom(2024);
        // 16 slots whose input factor starts at 2^-15: at unit steps the top slot meets a lattice
        // step of 1, as a world generator's lists do. 9 slots for the coarse grid.
        OctaveList a16 = list(random, 16, 0x1p-15);
        OctaveList b16 = list(random, 16, 0x1p-15);
        OctaveList a9 = list(random, 9, 0x1p-7);
        OctaveList b9 = list(random, 9, 0x1p-7);
        OctaveList min = list(random, 16, 1.0);
        OctaveList max = list(random, 16, 1.0);
        OctaveList main = list(random, 8, 1.0);
        double[] config = {684.412, 684.412, 80.0, 160.0, 8.0};
        Workload[] workloads = {
            new Column("sample0 256, y step 1, 16+16 slots", a16, b16, 1.0),
            new Column("sample0 256, y step 0.125, 16+16 slots", a16, b16, 0.125),
            new Column("sample0 256, y step 8, 16+16 slots", a16, b16, 8.0),
            new Grid("sampleGrid0 16x16x16, unit steps, 16+16", a16, b16,
                    new double[] {1.0, 1.0, 1.0}, new int[] {16, 16, 16}),
            new Grid("sampleGrid0 5x33x5, steps (4,8,4), 9+9", a9, b9,
                    new double[] {4.0, 8.0, 4.0}, new int[] {5, 33, 5}),
            new Blended("blended 5x33x5, steps (4,8,4), 16/16/8", min, max, main, config,
                    new int[] {4, 8, 4}, new int[] {5, 33, 5}),
        };
        // Optional arguments: the number of passes, then a word the workloads' names must hold;
        // or --smoke: the checks and one short timing of each workload.
        boolean smoke = args.length > 0 && args[0].equals("--smoke");
        if (!smoke && args.length > 1) {
            workloads = Arrays.stream(workloads).filter(w -> w.name.contains(args[1]))
                    .toArray(Workload[]::new);
        }
        boolean avx2 = (VornhaliteNatives.capabilities0() & VornhaliteNatives.AVX2) != 0;
        System.out.println("native path: " + (avx2 ? "AVX2" : "portable"));
        for (Workload w : workloads) {
            verify(w);
        }
        System.out.println("bit-identical: library = Java form = point form on every checked"
                + " request");
        if (smoke) {
            for (Workload w : workloads) {
                compare(w, 4, 3);
            }
            return;
        }
        int passes = args.length > 0 ? Integer.parseInt(args[0]) : 2;
        for (int pass = 0; pass < passes; pass++) {
            for (Workload w : workloads) {
                compare(w, w.size >= 4096 ? 100 : 400, 15);
            }
        }
    }
}
