package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.PerlinNativeSampler;

/** The grid noise entry points on a real JVM: the exact grid against the Java oracle. */
public final class PerlinGridTests {
    private PerlinGridTests() {}

    /** A grid request: two lists, a factor, a base point, steps and counts. */
    private static final class Grid {
        OctaveList first;
        OctaveList second;
        double factor = 1.0;
        double x;
        double y;
        double z;
        double xStep = 1.0;
        double yStep = 1.0;
        double zStep = 1.0;
        int xCount = 1;
        int yCount = 1;
        int zCount = 1;

        int size() {
            return xCount * yCount * zCount;
        }

        Grid copy() {
            Grid g = new Grid();
            g.first = first;
            g.second = second;
            g.factor = factor;
            g.x = x;
            g.y = y;
            g.z = z;
            g.xStep = xStep;
            g.yStep = yStep;
            g.zStep = zStep;
            g.xCount = xCount;
            g.yCount = yCount;
            g.zCount = zCount;
            return g;
        }

        @Override
        public String toString() {
            return first.count() + "+" + second.count() + " slots, " + xCount + "x" + yCount + "x"
                    + zCount + " at (" + x + ", " + y + ", " + z + ") steps (" + xStep + ", "
                    + yStep + ", " + zStep + ") factor " + factor;
        }
    }

    private static boolean exact(Grid g, double[] output) {
        return PerlinNativeSampler.sampleGrid0(g.first.address, g.first.count(), g.second.address,
                g.second.count(), g.factor, g.x, g.y, g.z, g.xStep, g.yStep, g.zStep, g.xCount,
                g.yCount, g.zCount, output);
    }

    private static boolean approximate(Grid g, double[] output) {
        return PerlinNativeSampler.sampleApproximateGrid0(g.first.address, g.first.count(),
                g.second.address, g.second.count(), g.factor, g.x, g.y, g.z, g.xStep, g.yStep,
                g.zStep, g.xCount, g.yCount, g.zCount, output);
    }

    private static boolean approximateFloat(Grid g, float[] output) {
        return PerlinNativeSampler.sampleApproximateGridFloat0(g.first.address, g.first.count(),
                g.second.address, g.second.count(), g.factor, g.x, g.y, g.z, g.xStep, g.yStep,
                g.zStep, g.xCount, g.yCount, g.zCount, output);
    }

    /** The running-sum oracle at every sample, in grid output order. */
    private static double[] expected(Grid g) {
        double[] values = new double[g.size()];
        for (int i = 0; i < g.xCount; i++) {
            for (int l = 0; l < g.zCount; l++) {
                for (int j = 0; j < g.yCount; j++) {
                    values[(i * g.zCount + l) * g.yCount + j] = ReferenceNoise.normalRunning(
                            g.first, g.second, g.factor, i * g.xStep + g.x, j * g.yStep + g.y,
                            l * g.zStep + g.z);
                }
            }
        }
        return values;
    }

    /** Raw bits, except that a zero may have either sign (the grid's rule). */
    private static void sameValues(double[] want, double[] got, int count, String what) {
        for (int i = 0; i < count; i++) {
            if (want[i] == 0.0 && got[i] == 0.0) {
                continue;
            }
            Check.sameBits(want[i], got[i], what + " [" + i + "]");
        }
    }

    /** Raw bits, with any NaN for any NaN (payloads and signs of NaN are free). */
    private static void sameOrNaN(double want, double got, String what) {
        if (Double.isNaN(want) && Double.isNaN(got)) {
            return;
        }
        Check.sameBits(want, got, what);
    }

    private static final double[] STEPS = {0.0, 0.25, 1.0, 4.0, -1.5, 0.01, 8.0, 0.7};
    private static final int[] COUNTS = {1, 2, 4, 5, 8, 16, 33};

    private static Grid randomGrid(SplittableRandom random, int maxOctaves) {
        Grid g = new Grid();
        g.first = OctaveList.random(random, random.nextInt(maxOctaves + 1));
        g.second = OctaveList.random(random, random.nextInt(maxOctaves + 1));
        g.factor = random.nextDouble(-2, 2);
        g.x = random.nextDouble(-5000, 5000);
        g.y = random.nextDouble(-300, 300);
        g.z = random.nextDouble(-5000, 5000);
        g.xStep = STEPS[random.nextInt(STEPS.length)];
        g.yStep = STEPS[random.nextInt(STEPS.length)];
        g.zStep = STEPS[random.nextInt(STEPS.length)];
        g.xCount = COUNTS[random.nextInt(COUNTS.length)];
        g.yCount = COUNTS[random.nextInt(COUNTS.length)];
        g.zCount = COUNTS[random.nextInt(COUNTS.length)];
        return g;
    }

    public static void testExactGridsMatchTheRunningSumOracle() {
        SplittableRandom random = new SplittableRandom(71);
        for (int n = 0; n < 80; n++) {
            Grid g = randomGrid(random, n % 2 == 0 ? 9 : 32);
            if (n % 9 == 0) {
                g.yCount = 260 + random.nextInt(100);
                g.xCount = 2;
                g.zCount = 3;
            }
            while (g.size() > 4096) {
                g.xCount = (g.xCount + 1) / 2;
                g.zCount = (g.zCount + 1) / 2;
            }
            double[] output = new double[g.size() + 2];
            Arrays.fill(output, 7.0);
            Check.isTrue(exact(g, output), "accepted " + g);
            sameValues(expected(g), output, g.size(), g.toString());
            Check.sameBits(7.0, output[g.size()], "tail");
        }
    }

    /** Neighbouring x ranges go through the column caches; every request equals the oracle. */
    public static void testNeighbouringRequestsMatchTheOracle() {
        SplittableRandom random = new SplittableRandom(72);
        for (int slots : new int[] {2, 3, 7, 9}) {
            Grid g = new Grid();
            g.first = OctaveList.random(random, slots);
            g.second = OctaveList.random(random, 3);
            g.factor = 0.75;
            g.y = 12.5;
            g.z = -200.0;
            g.xStep = 4.0;
            g.yStep = 0.5;
            g.zStep = 4.0;
            g.xCount = 5;
            g.yCount = 33;
            g.zCount = 5;
            int[] starts = {0, 1, 2, 2, 1, 0, -1, -1, 3, 4};
            for (int s : starts) {
                g.x = 16.0 * s + 64.0;
                double[] output = new double[g.size()];
                Check.isTrue(exact(g, output), "accepted");
                sameValues(expected(g), output, g.size(), "start " + s + ", " + g);
            }
        }
    }

    public static void testRejectedRequestsLeaveTheArraysUntouched() {
        SplittableRandom random = new SplittableRandom(73);
        OctaveList list = OctaveList.random(random, 4);
        // x, y, z counts, first and second octaves
        int[][] cases = {{4097, 1, 1, 4, 4}, {0, 5, 5, 4, 4}, {-1, 1, 1, 4, 4}, {64, 64, 2, 4, 4},
            {1, 1, Integer.MIN_VALUE, 4, 4}, {2, 2, 2, 33, 4}, {2, 2, 2, 4, -1}};
        for (int[] c : cases) {
            Grid g = new Grid();
            g.first = list;
            g.second = list;
            g.xCount = c[0];
            g.yCount = c[1];
            g.zCount = c[2];
            double[] d = new double[5000];
            float[] f = new float[5000];
            Arrays.fill(d, -1.5);
            Arrays.fill(f, -1.5f);
            String what = Arrays.toString(c);
            Check.isTrue(!PerlinNativeSampler.sampleGrid0(list.address, c[3], list.address, c[4],
                    1, 0, 0, 0, 1, 1, 1, c[0], c[1], c[2], d), "exact " + what);
            Check.isTrue(!PerlinNativeSampler.sampleApproximateGrid0(list.address, c[3],
                    list.address, c[4], 1, 0, 0, 0, 1, 1, 1, c[0], c[1], c[2], d),
                    "approximate " + what);
            Check.isTrue(!PerlinNativeSampler.sampleApproximateGridFloat0(list.address, c[3],
                    list.address, c[4], 1, 0, 0, 0, 1, 1, 1, c[0], c[1], c[2], f),
                    "float " + what);
            for (int i = 0; i < d.length; i++) {
                Check.sameBits(-1.5, d[i], "double array untouched after " + what);
                Check.sameBits(-1.5, f[i], "float array untouched after " + what);
            }
        }
        Grid g = new Grid();
        g.first = list;
        g.second = list;
        g.xCount = 4;
        g.yCount = 4;
        g.zCount = 4;
        double[] shortArray = new double[63];
        float[] shortFloats = new float[63];
        Check.isTrue(!exact(g, shortArray), "short array");
        Check.isTrue(!approximate(g, shortArray), "short array");
        Check.isTrue(!approximateFloat(g, shortFloats), "short float array");
        Check.isTrue(!exact(g, null), "null array");
        Check.isTrue(!approximateFloat(g, null), "null float array");
        Check.isTrue(!PerlinNativeSampler.sampleGrid0(0, 0, list.address, 4, 1, 0, 0, 0, 1, 1,
                1, 4, 4, 4, new double[64]), "zero address");
        for (double v : shortArray) {
            Check.sameBits(0.0, v, "untouched");
        }
    }

    /**
     * The double approximate grid is the float grid widened, also on axes above 256 samples,
     * where every sample equals the one a request of at most 256 samples gives at the same
     * absolute position (coordinates exact in float).
     */
    public static void testApproximateGridsAgreeAndSplitLongAxes() {
        SplittableRandom random = new SplittableRandom(74);
        int[][] shapes = {{300, 1, 1}, {1, 4096, 1}, {1, 1, 300}, {16, 16, 16}, {3, 40, 7}};
        for (int[] s : shapes) {
            Grid g = new Grid();
            g.first = OctaveList.random(random, 6);
            g.second = OctaveList.random(random, 6);
            g.factor = 1.5;
            g.x = 13.25;
            g.y = -20.5;
            g.z = 101.75;
            g.xStep = 0.1875;
            g.yStep = 0.375;
            g.zStep = 0.625;
            g.xCount = s[0];
            g.yCount = s[1];
            g.zCount = s[2];
            double[] wide = new double[g.size()];
            float[] narrow = new float[g.size()];
            Check.isTrue(approximate(g, wide), "accepted");
            Check.isTrue(approximateFloat(g, narrow), "accepted");
            int nonzero = 0;
            for (int i = 0; i < wide.length; i++) {
                Check.sameBits(narrow[i], wide[i], "widened " + Arrays.toString(s) + " [" + i + "]");
                nonzero += wide[i] != 0.0 ? 1 : 0;
            }
            Check.isTrue(nonzero > wide.length * 9 / 10, "values, not zeros: " + nonzero);
            int axis = s[0] > 256 ? 0 : s[1] > 256 ? 1 : s[2] > 256 ? 2 : -1;
            if (axis < 0) {
                continue;
            }
            int length = s[axis];
            for (int start = 0; start < length; start += 170) {
                Grid w = g.copy();
                int count = Math.min(200, length - start);
                if (axis == 0) {
                    w.x = g.x + start * g.xStep;
                    w.xCount = count;
                } else if (axis == 1) {
                    w.y = g.y + start * g.yStep;
                    w.yCount = count;
                } else {
                    w.z = g.z + start * g.zStep;
                    w.zCount = count;
                }
                float[] part = new float[w.size()];
                Check.isTrue(approximateFloat(w, part), "window accepted");
                for (int i = 0; i < count; i++) {
                    Check.sameBits(part[i], narrow[start + i],
                            "window " + start + " of " + Arrays.toString(s) + " [" + i + "]");
                }
            }
        }
    }

    public static void testNoOctavesGiveZeroTimesTheFactor() {
        OctaveList list = OctaveList.random(new SplittableRandom(75), 1);
        double[] factors = {2.0, -2.0, Double.NaN, 1e300};
        for (double factor : factors) {
            Grid g = new Grid();
            g.first = list;
            g.second = list;
            g.factor = factor;
            g.xCount = 2;
            g.yCount = 3;
            g.zCount = 2;
            double[] d = new double[12];
            double[] a = new double[12];
            float[] f = new float[12];
            Check.isTrue(PerlinNativeSampler.sampleGrid0(list.address, 0, list.address, 0, factor,
                    1, 2, 3, 1, 1, 1, 2, 3, 2, d), "exact");
            Check.isTrue(PerlinNativeSampler.sampleApproximateGrid0(list.address, 0, list.address,
                    0, factor, 1, 2, 3, 1, 1, 1, 2, 3, 2, a), "approximate");
            Check.isTrue(PerlinNativeSampler.sampleApproximateGridFloat0(list.address, 0,
                    list.address, 0, factor, 1, 2, 3, 1, 1, 1, 2, 3, 2, f), "float");
            float single = (float) factor;
            for (int i = 0; i < 12; i++) {
                sameOrNaN(0.0 * factor, d[i], "exact, factor " + factor);
                sameOrNaN(0.0f * single, a[i], "approximate, factor " + factor);
                sameOrNaN(0.0f * single, f[i], "float, factor " + factor);
            }
        }
    }

    public static void testConcurrentThreadsGetTheirOwnGrids() throws Exception {
        SplittableRandom random = new SplittableRandom(76);
        OctaveList first = OctaveList.random(random, 3);
        OctaveList second = OctaveList.random(random, 9);
        Check.onThreads(6, index -> {
            for (int round = 0; round < 12; round++) {
                Grid g = new Grid();
                g.first = (index & 1) == 0 ? first : second;
                g.second = second;
                g.factor = 1.0 + index;
                g.x = 8.0 * ((index & 2) == 0 ? round : 12 - round);
                g.y = 3.5;
                g.z = -7.25;
                g.xStep = 2.0;
                g.yStep = 0.75;
                g.zStep = 1.0;
                g.xCount = 5;
                g.yCount = 16 + index;
                g.zCount = 4;
                double[] output = new double[g.size()];
                Check.isTrue(exact(g, output), "accepted");
                sameValues(expected(g), output, g.size(), "thread " + index + " round " + round);
            }
        });
    }
}
