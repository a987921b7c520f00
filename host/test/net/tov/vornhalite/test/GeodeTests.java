package net.tov.vornhalite.test;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeGeodeSampler;

/**
 * NativeGeodeSampler.filter0 against the filter written plainly in Java on ReferenceNoise: the
 * running-sum normal noise at each world position, the sum over the records in record order and
 * the limit threshold - max(1, n |m| + |t|) 2^-36. Every native call runs on a thread of the
 * default stack size.
 */
public final class GeodeTests {
    private GeodeTests() {}

    private static final int SENTINEL = 0x7eadbeef;

    /** One request: the noise, the box and its point records. */
    static final class Request {
        final OctaveList first;
        final OctaveList second;
        double factor;
        int x;
        int y;
        int z;
        int size;
        double multiplier;
        double threshold;
        int[] points;

        Request(OctaveList first, OctaveList second, double factor, int x, int y, int z, int size,
                double multiplier, double threshold, int[] points) {
            this.first = first;
            this.second = second;
            this.factor = factor;
            this.x = x;
            this.y = y;
            this.z = z;
            this.size = size;
            this.multiplier = multiplier;
            this.threshold = threshold;
            this.points = points;
        }

        Request copy() {
            return new Request(first, second, factor, x, y, z, size, multiplier, threshold,
                    points.clone());
        }
    }

    static double[] densities(Request r) {
        int s = r.size;
        int records = r.points.length / 4;
        double[] out = new double[s * s * s];
        for (int iz = 0; iz < s; iz++) {
            for (int iy = 0; iy < s; iy++) {
                for (int ix = 0; ix < s; ix++) {
                    double noise = ReferenceNoise.normalRunning(r.first, r.second, r.factor,
                            (double) r.x + ix, (double) r.y + iy, (double) r.z + iz);
                    double scaled = noise * r.multiplier;
                    double density = 0.0;
                    for (int p = 0; p < records; p++) {
                        double dx = (double) ix - r.points[4 * p];
                        double dy = (double) iy - r.points[4 * p + 1];
                        double dz = (double) iz - r.points[4 * p + 2];
                        double distance = dx * dx + dy * dy + dz * dz + r.points[4 * p + 3];
                        density += 1.0 / Math.sqrt(distance) + scaled;
                    }
                    out[ix + s * (iy + s * iz)] = density;
                }
            }
        }
        return out;
    }

    static double limit(Request r) {
        double sum = (r.points.length / 4) * Math.abs(r.multiplier) + Math.abs(r.threshold);
        double widest = Double.isNaN(sum) ? 1.0 : Math.max(1.0, sum);
        return r.threshold - widest * 0x1p-36;
    }

    static int[] reference(Request r) {
        double[] d = densities(r);
        double limit = limit(r);
        List<Integer> out = new ArrayList<>();
        for (int i = 0; i < d.length; i++) {
            if (!(d[i] < limit)) {
                out.add(i);
            }
        }
        return out.stream().mapToInt(Integer::intValue).toArray();
    }

    static int[] filled(int n) {
        int[] a = new int[n];
        Arrays.fill(a, SENTINEL);
        return a;
    }

    static int filter(Request r, int[] out) {
        return NativeGeodeSampler.filter0(r.first.address, r.first.count(), r.second.address,
                r.second.count(), r.factor, r.x, r.y, r.z, r.size, r.multiplier, r.threshold,
                r.points, out);
    }

    static int[] randomPoints(SplittableRandom random, int size, int records) {
        int[] p = new int[4 * records];
        for (int i = 0; i < records; i++) {
            boolean far = random.nextInt(8) == 0;
            for (int a = 0; a < 3; a++) {
                p[4 * i + a] = far ? random.nextInt() : random.nextInt(-3, size + 3);
            }
            p[4 * i + 3] = random.nextInt(3) == 0 ? 0 : random.nextInt(0, 1000);
        }
        return p;
    }

    static Request randomRequest(SplittableRandom random, int size) {
        OctaveList first = OctaveList.random(random, 1 + random.nextInt(4));
        OctaveList second = OctaveList.random(random, 1 + random.nextInt(4));
        int x = random.nextInt(-30000000, 30000000);
        int y = random.nextInt(-64, 320);
        int z = random.nextInt(-30000000, 30000000);
        int[] points = randomPoints(random, size, 1 + random.nextInt(64));
        Request r = new Request(first, second, random.nextDouble(-2.0, 2.0), x, y, z, size,
                random.nextDouble(-0.5, 0.5), 1.0, points);
        double[] d = densities(r);
        Arrays.sort(d);
        r.threshold = Math.max(d[random.nextInt(d.length)], 1e-9);
        return r;
    }

    /** Calls filter0 and checks the result and the whole array against the reference. */
    static void checkAgainstReference(Request r, int extra, String what) {
        int[] expected = reference(r);
        int[] out = filled(r.size * r.size * r.size + extra);
        int n = filter(r, out);
        Check.equal(expected.length, n, what + ": result");
        int[] after = filled(out.length);
        System.arraycopy(expected, 0, after, 0, expected.length);
        Check.same(after, out, what + ": output");
    }

    static void onDefaultStack(Check.ThreadTask task) throws InterruptedException {
        Check.onThreads(1, task);
    }

    public static void testMatchesThePlainReference() throws Exception {
        onDefaultStack(t -> {
            SplittableRandom random = new SplittableRandom(1618);
            int[] sizes = {1, 2, 3, 5, 8, 17, 40};
            for (int size : sizes) {
                for (int round = 0; round < 3; round++) {
                    checkAgainstReference(randomRequest(random, size), round == 1 ? 9 : 0,
                            "size " + size + " round " + round);
                }
            }
        });
    }

    public static void testRejectedRequestsLeaveTheOutputUntouched() throws Exception {
        onDefaultStack(t -> {
            SplittableRandom random = new SplittableRandom(99);
            Request good = randomRequest(random, 6);
            good.threshold = 1e-9;
            good.factor = 0.0;
            int[] out = filled(216);
            Check.equal(216, filter(good, out), "the good request selects every position");
            int[] before = out.clone();
            List<Request> bad = new ArrayList<>();
            List<String> names = new ArrayList<>();
            Request r;
            r = good.copy(); r.size = 0; bad.add(r); names.add("size 0");
            r = good.copy(); r.size = 41; bad.add(r); names.add("size 41");
            r = good.copy(); r.factor = Double.POSITIVE_INFINITY; bad.add(r); names.add("factor inf");
            r = good.copy(); r.multiplier = Double.NaN; bad.add(r); names.add("multiplier NaN");
            r = good.copy(); r.threshold = 0.0; bad.add(r); names.add("threshold 0");
            r = good.copy(); r.threshold = -2.0; bad.add(r); names.add("threshold negative");
            r = good.copy(); r.threshold = Double.NaN; bad.add(r); names.add("threshold NaN");
            r = good.copy(); r.threshold = Double.POSITIVE_INFINITY; bad.add(r); names.add("threshold inf");
            r = good.copy(); r.x = Integer.MAX_VALUE - 4; bad.add(r); names.add("x past the end");
            r = good.copy(); r.points = new int[0]; bad.add(r); names.add("no points");
            r = good.copy(); r.points = new int[6]; bad.add(r); names.add("6 point ints");
            r = good.copy(); r.points = new int[260]; bad.add(r); names.add("260 point ints");
            r = good.copy(); r.points[r.points.length - 1] = -1; bad.add(r); names.add("weight -1");
            for (int i = 0; i < bad.size(); i++) {
                Check.equal(-1, filter(bad.get(i), out), names.get(i));
            }
            Check.equal(-1, NativeGeodeSampler.filter0(good.first.address, 33, good.second.address,
                    1, 1.0, 0, 0, 0, 6, 1.0, 1.0, good.points, out), "first count 33");
            Check.equal(-1, NativeGeodeSampler.filter0(good.first.address, 1, 0L, 1, 1.0, 0, 0, 0,
                    6, 1.0, 1.0, good.points, out), "second address 0");
            Check.equal(-1, filter(good, filled(215)), "output one short");
            Check.equal(-1, filter(good, null), "null output");
            r = good.copy(); r.points = null;
            Check.equal(-1, filter(r, out), "null points");
            Check.same(before, out, "output after rejected requests");

            // Accepted edges: the last position at Integer.MAX_VALUE, very negative origins.
            r = good.copy(); r.x = Integer.MAX_VALUE - 5; r.y = Integer.MIN_VALUE;
            r.z = Integer.MAX_VALUE - 5;
            checkAgainstReference(r, 0, "box at the ends of the int range");
            // Nothing selected: the array is left as it was.
            r = good.copy(); r.threshold = 1e300;
            int[] untouched = filled(216);
            Check.equal(0, filter(r, untouched), "nothing selected");
            Check.same(filled(216), untouched, "output when nothing is selected");
            // A point on a position with weight 0 is always selected.
            r = good.copy(); r.threshold = 1e300; r.points = new int[] {5, 0, 3, 0};
            int[] one = filled(216);
            Check.equal(1, filter(r, one), "point on a position");
            Check.equal(5 + 6 * (0 + 6 * 3), one[0], "its index");
        });
    }

    public static void testConcurrentCallsMatchTheReference() throws Exception {
        SplittableRandom random = new SplittableRandom(4711);
        int requests = 24;
        Request[] rs = new Request[requests];
        int[][] expected = new int[requests][];
        for (int i = 0; i < requests; i++) {
            rs[i] = randomRequest(random, 1 + random.nextInt(24));
            expected[i] = reference(rs[i]);
        }
        Check.onThreads(6, t -> {
            for (int rep = 0; rep < 4; rep++) {
                for (int k = 0; k < requests; k++) {
                    int i = (k + 5 * t + rep) % requests;
                    int cells = rs[i].size * rs[i].size * rs[i].size;
                    int[] out = filled(cells);
                    int n = filter(rs[i], out);
                    Check.equal(expected[i].length, n, "thread " + t + " request " + i);
                    Check.same(expected[i], Arrays.copyOf(out, n), "thread " + t + " request " + i);
                }
            }
        });
    }
}
