package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.BlendedNativeSampler;

/**
 * The blended grid entry point on a real JVM, against a Java oracle of blended noise written from
 * its definition. Every native call runs on a thread of the default stack size.
 */
public final class BlendedTests {
    private BlendedTests() {}

    /** Runs body on a new thread with the JVM's default stack size and rethrows its failure. */
    private static void onThread(Runnable body) {
        Throwable[] failure = new Throwable[1];
        Thread t = new Thread(() -> {
            try {
                body.run();
            } catch (Throwable e) {
                failure[0] = e;
            }
        });
        t.start();
        try {
            t.join();
        } catch (InterruptedException e) {
            throw new AssertionError(e);
        }
        if (failure[0] instanceof RuntimeException) {
            throw (RuntimeException) failure[0];
        }
        if (failure[0] instanceof Error) {
            throw (Error) failure[0];
        }
    }

    // The octave sum of blended noise: slots from the top down, slot n-1-level at inputs * 2^-level
    // with weight 2^level, the y of the gradients shifted by the quantised smear offset.
    static double octaveSum(OctaveList list, double x, double y, double z, double smear) {
        int n = list.count();
        double out = 0.0;
        for (int level = 0; level < n; level++) {
            int k = n - 1 - level;
            if (!list.active[k]) {
                continue;
            }
            double f = Math.scalb(1.0, -level);
            int[] p = list.permutations[k];
            double[] o = list.origins[k];
            double sx = wrap(x * f) + o[0];
            double sz = wrap(z * f) + o[2];
            double yMax = y * f;
            double sy = wrap(yMax) + o[1];
            int ix = ReferenceNoise.floorInt(sx);
            int iy = ReferenceNoise.floorInt(sy);
            int iz = ReferenceNoise.floorInt(sz);
            double fx = sx - ix;
            double fy = sy - iy;
            double fz = sz - iz;
            double yScale = smear * f;
            double offset = 0.0;
            if (yScale != 0.0) {
                double r = (yMax >= 0.0 && yMax < fy) ? yMax : fy;
                offset = ReferenceNoise.floorInt(r / yScale + 1.0000000116860974e-07) * yScale;
            }
            double ay = fy - offset;
            double v = ReferenceNoise.lattice(p, ix, iy, iz, fx, fy, fz, ay);
            out = out + v / f;
        }
        return out;
    }

    static double wrap(double v) {
        return v - Math.floor(v * 0x1p-25 + 0.5) * 33554432.0;
    }

    static double blended(OctaveList min, OctaveList max, OctaveList main, double[] c, int x,
            int y, int z) {
        double lx = x * c[0];
        double ly = y * c[1];
        double lz = z * c[0];
        double smear = c[1] * c[4];
        double s = octaveSum(main, lx / c[2], ly / c[3], lz / c[2], smear / c[3]);
        double q = (s / 10.0 + 1.0) * 0.5;
        double low = q >= 1.0 ? 0.0 : octaveSum(min, lx, ly, lz, smear);
        double high = q <= 0.0 ? 0.0 : octaveSum(max, lx, ly, lz, smear);
        double start = low / 512.0;
        double end = high / 512.0;
        double v = q < 0.0 ? start : q > 1.0 ? end : start + q * (end - start);
        return v / 128.0;
    }

    private static void sameValue(double want, double got, String what) {
        if (Double.isNaN(want) && Double.isNaN(got)) {
            return;
        }
        Check.sameBits(want, got, what);
    }

    private static boolean grid(OctaveList min, OctaveList max, OctaveList main, double[] c,
            int[] base, int[] step, int[] count, double[] output) {
        return BlendedNativeSampler.sampleGrid0(min.address, max.address, main.address, c[0],
                c[1], c[2], c[3], c[4], base[0], base[1], base[2], step[0], step[1], step[2],
                count[0], count[1], count[2], output);
    }

    public static void testGridsMatchTheOracle() {
        onThread(() -> {
            SplittableRandom random = new SplittableRandom(91);
            OctaveList min = OctaveList.random(random, 16);
            OctaveList max = OctaveList.random(random, 16);
            OctaveList main = OctaveList.random(random, 8);
            int[][] shapes = {{5, 33, 5}, {4, 256, 4}, {1, 1, 1}, {16, 16, 16}, {256, 16, 1},
                {3, 4, 2}, {2, 65, 2}};
            double[][] configs = {{684.412, 684.412, 80.0, 160.0, 8.0},
                {171.103, 85.5515, 80.0, 160.0, 4.0}, {0.75, 0.0625, 2.5, 3.0, 0.0},
                {684.412, 684.412, Double.NaN, 160.0, 8.0}};
            int n = 0;
            for (int[] count : shapes) {
                for (double[] c : configs) {
                    int[] base = {random.nextInt(-100000, 100000), random.nextInt(-300, 300),
                        random.nextInt(-100000, 100000)};
                    int[] step = {4, n % 2 == 0 ? 8 : 1, 4};
                    int total = count[0] * count[1] * count[2];
                    double[] output = new double[total + 5];
                    Arrays.fill(output, 7.0);
                    Check.isTrue(grid(min, max, main, c, base, step, count, output), "accepted");
                    // A few hundred points per grid against the oracle, and the tail untouched.
                    for (int m = 0; m < 200; m++) {
                        int ix = random.nextInt(count[0]);
                        int iy = random.nextInt(count[1]);
                        int iz = random.nextInt(count[2]);
                        double want = blended(min, max, main, c, base[0] + ix * step[0],
                                base[1] + iy * step[1], base[2] + iz * step[2]);
                        sameValue(want, output[(ix * count[2] + iz) * count[1] + iy],
                                "grid " + Arrays.toString(count) + " point " + ix + "," + iy + ","
                                        + iz);
                    }
                    for (int i = total; i < output.length; i++) {
                        Check.sameBits(7.0, output[i], "tail element " + i);
                    }
                    n++;
                }
            }
        });
    }

    public static void testCoordinatesWrapAtTheIntLimits() {
        onThread(() -> {
            SplittableRandom random = new SplittableRandom(92);
            OctaveList min = OctaveList.random(random, 16);
            OctaveList max = OctaveList.random(random, 16);
            OctaveList main = OctaveList.random(random, 8);
            double[] c = {684.412 / 4096, 684.412 / 4096, 80.0, 160.0, 8.0};
            int[] base = {Integer.MAX_VALUE - 1, Integer.MAX_VALUE, Integer.MIN_VALUE + 1};
            int[] step = {1, 1, -1};
            int[] count = {3, 2, 3};
            double[] output = new double[18];
            Check.isTrue(grid(min, max, main, c, base, step, count, output), "accepted");
            for (int ix = 0; ix < 3; ix++) {
                for (int iz = 0; iz < 3; iz++) {
                    for (int iy = 0; iy < 2; iy++) {
                        sameValue(blended(min, max, main, c, base[0] + ix, base[1] + iy,
                                base[2] - iz), output[(ix * 3 + iz) * 2 + iy], "wrapped point");
                    }
                }
            }
        });
    }

    public static void testRepeatedAndAdjacentRequestsGiveTheSameValues() {
        onThread(() -> {
            SplittableRandom random = new SplittableRandom(93);
            OctaveList min = OctaveList.random(random, 16);
            OctaveList max = OctaveList.random(random, 16);
            OctaveList main = OctaveList.random(random, 8);
            double[] c = {684.412, 684.412, 80.0, 160.0, 8.0};
            int[] step = {4, 8, 4};
            int[] count = {5, 33, 5};
            // A walk along x: each grid starts at the previous grid's last column.
            double[] previous = null;
            for (int w = 0; w < 6; w++) {
                int[] base = {16 * w, -64, 48};
                double[] output = new double[825];
                Check.isTrue(grid(min, max, main, c, base, step, count, output), "accepted");
                if (previous != null) {
                    Check.sameBits(Arrays.copyOfRange(previous, 660, 825),
                            Arrays.copyOfRange(output, 0, 165), "shared column " + w);
                }
                double[] again = new double[825];
                Check.isTrue(grid(min, max, main, c, base, step, count, again), "accepted");
                Check.sameBits(output, again, "repeated request " + w);
                for (int m = 0; m < 20; m++) {
                    int ix = random.nextInt(5);
                    int iy = random.nextInt(33);
                    int iz = random.nextInt(5);
                    sameValue(blended(min, max, main, c, base[0] + 4 * ix, -64 + 8 * iy,
                            48 + 4 * iz), output[(ix * 5 + iz) * 33 + iy], "walk point");
                }
                previous = output;
            }
            // A list rewritten in place gives new values at once.
            min.buffer.put(16 + 33 * 16 + 256 * 15 + 3, (byte) 0x77);
            min.buffer.put(16 + 33 * 16 + 256 * 15 + 0x77, (byte) min.permutations[15][3]);
            int t = min.permutations[15][3];
            min.permutations[15][3] = 0x77;
            min.permutations[15][t == 0x77 ? 3 : 0x77] = t;
            double[] output = new double[825];
            int[] base = {80, -64, 48};
            Check.isTrue(grid(min, max, main, c, base, step, count, output), "accepted");
            for (int ix = 0; ix < 5; ix++) {
                for (int iz = 0; iz < 5; iz++) {
                    int iy = random.nextInt(33);
                    sameValue(blended(min, max, main, c, 80 + 4 * ix, -64 + 8 * iy, 48 + 4 * iz),
                            output[(ix * 5 + iz) * 33 + iy], "after the rewrite");
                }
            }
        });
    }

    public static void testRejectedRequestsLeaveTheArrayUntouched() {
        onThread(() -> {
            SplittableRandom random = new SplittableRandom(94);
            OctaveList min = OctaveList.random(random, 16);
            OctaveList max = OctaveList.random(random, 16);
            OctaveList main = OctaveList.random(random, 8);
            double[] c = {684.412, 684.412, 80.0, 160.0, 8.0};
            int[] base = {0, 0, 0};
            int[] step = {4, 8, 4};
            int[][] counts = {{257, 1, 1}, {0, 1, 1}, {32, 32, 8}, {-1, 4, 4}, {4, 4, 0},
                {1, Integer.MIN_VALUE, 1}, {17, 16, 16}};
            for (int[] count : counts) {
                double[] output = new double[9000];
                Arrays.fill(output, -1.5);
                Check.isTrue(!grid(min, max, main, c, base, step, count, output),
                        "rejected " + Arrays.toString(count));
                for (double v : output) {
                    Check.sameBits(-1.5, v, "untouched after " + Arrays.toString(count));
                }
            }
            int[] count = {5, 33, 5};
            double[] output = new double[825];
            Arrays.fill(output, -1.5);
            long[][] addresses = {{0, max.address, main.address}, {min.address, 0, main.address},
                {min.address, max.address, 0}};
            for (long[] a : addresses) {
                Check.isTrue(!BlendedNativeSampler.sampleGrid0(a[0], a[1], a[2], c[0], c[1], c[2],
                        c[3], c[4], 0, 0, 0, 4, 8, 4, 5, 33, 5, output), "zero address");
            }
            double[] shorter = new double[824];
            Arrays.fill(shorter, -1.5);
            Check.isTrue(!grid(min, max, main, c, base, step, count, shorter), "array too short");
            Check.isTrue(!grid(min, max, main, c, base, step, count, null), "null array");
            for (double v : output) {
                Check.sameBits(-1.5, v, "untouched");
            }
            for (double v : shorter) {
                Check.sameBits(-1.5, v, "untouched");
            }
            // The largest accepted shapes.
            Check.isTrue(grid(min, max, main, c, base, step, new int[] {256, 16, 1},
                    new double[4096]), "256 x 16 x 1");
            Check.isTrue(grid(min, max, main, c, base, step, new int[] {16, 16, 16},
                    new double[4096]), "16 x 16 x 16");
        });
    }
}
