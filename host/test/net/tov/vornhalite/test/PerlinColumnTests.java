package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.PerlinNativeSampler;

/** The column noise entry point on a real JVM, against the Java oracle. */
public final class PerlinColumnTests {
    private PerlinColumnTests() {}

    private static final double[] STEPS = {0.125, -0.125, Math.nextUp(0.125), 0.0, 0.01, 1.0,
        1.5, 2.0, -4.0, 0.3};

    private static double[] expected(OctaveList first, OctaveList second, double factor, double x,
            double y, double z, double yStep, int count) {
        double[] values = new double[count];
        for (int i = 0; i < count; i++) {
            values[i] = ReferenceNoise.normalRunning(first, second, factor, x, i * yStep + y, z);
        }
        return values;
    }

    public static void testColumnsMatchTheRunningSumOracle() {
        SplittableRandom random = new SplittableRandom(61);
        for (int n = 0; n < 30; n++) {
            OctaveList first = OctaveList.random(random, random.nextInt(33));
            OctaveList second = OctaveList.random(random, random.nextInt(33));
            int count = n == 0 ? 1 : n == 1 ? 256 : 1 + random.nextInt(256);
            double x = random.nextDouble(-5000, 5000);
            double y = random.nextDouble(-200, 200);
            double z = random.nextDouble(-5000, 5000);
            double yStep = STEPS[n % STEPS.length];
            double factor = random.nextDouble(-2, 2);
            double[] output = new double[count + 3];
            Arrays.fill(output, 7.0);
            Check.isTrue(PerlinNativeSampler.sample0(first.address, first.count(), second.address,
                    second.count(), factor, x, y, z, yStep, count, output), "accepted");
            double[] want = expected(first, second, factor, x, y, z, yStep, count);
            Check.sameBits(want, Arrays.copyOf(output, count), "column " + n + " step " + yStep);
            for (int i = count; i < output.length; i++) {
                Check.sameBits(7.0, output[i], "tail element " + i);
            }
        }
    }

    public static void testRejectedRequestsLeaveTheArrayUntouched() {
        SplittableRandom random = new SplittableRandom(62);
        OctaveList list = OctaveList.random(random, 8);
        long a = list.address;
        int[][] counts = {{0, 8, 8}, {257, 8, 8}, {-1, 8, 8}, {16, 33, 8}, {16, 8, 33},
            {16, -1, 8}, {16, 8, -1}};
        for (int[] c : counts) {
            double[] output = new double[300];
            Arrays.fill(output, -1.5);
            Check.isTrue(!PerlinNativeSampler.sample0(a, c[1], a, c[2], 1.0, 1, 2, 3, 0.5, c[0],
                    output), "rejected " + Arrays.toString(c));
            for (double v : output) {
                Check.sameBits(-1.5, v, "untouched after " + Arrays.toString(c));
            }
        }
        double[] output = new double[16];
        Arrays.fill(output, -1.5);
        Check.isTrue(!PerlinNativeSampler.sample0(0, 0, a, 8, 1.0, 1, 2, 3, 0.5, 16, output),
                "zero address");
        Check.isTrue(!PerlinNativeSampler.sample0(a, 8, a, 8, 1.0, 1, 2, 3, 0.5, 17, output),
                "array shorter than count");
        Check.isTrue(!PerlinNativeSampler.sample0(a, 8, a, 8, 1.0, 1, 2, 3, 0.5, 16, null),
                "null array");
        for (double v : output) {
            Check.sameBits(-1.5, v, "untouched");
        }
    }

    public static void testNoOctavesGiveZeroTimesTheFactor() {
        OctaveList list = OctaveList.random(new SplittableRandom(63), 1);
        double[] factors = {2.0, -2.0, Double.NaN, Double.POSITIVE_INFINITY};
        for (double factor : factors) {
            double[] output = new double[5];
            Check.isTrue(PerlinNativeSampler.sample0(list.address, 0, list.address, 0, factor, 1,
                    2, 3, 0.25, 5, output), "accepted");
            for (double v : output) {
                Check.sameBits(0.0 * factor, v, "factor " + factor);
            }
        }
    }

    public static void testConcurrentThreadsGetTheirOwnColumns() throws Exception {
        SplittableRandom random = new SplittableRandom(64);
        OctaveList first = OctaveList.random(random, 16);
        OctaveList second = OctaveList.random(random, 16);
        Check.onThreads(8, index -> {
            for (int round = 0; round < 25; round++) {
                double yStep = STEPS[(index + round) % STEPS.length];
                int count = 1 + (index * 31 + round * 17) % 256;
                double y = index * 10.0 - round;
                double[] output = new double[count];
                Check.isTrue(PerlinNativeSampler.sample0(first.address, 16, second.address, 16,
                        0.9, 3.5, y, -7.25, yStep, count, output), "accepted");
                Check.sameBits(expected(first, second, 0.9, 3.5, y, -7.25, yStep, count), output,
                        "thread " + index + " round " + round);
            }
        });
    }
}
