package net.tov.vornhalite.test;

import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.SplittableRandom;
import net.tov.vornhalite.worldgen.OreCandidateBatch;

public final class OreTests {
    private OreTests() {}

    private static final int SENTINEL = 0x7eadbeef;

    /** A region and its y limits. */
    static final class Region {
        final int originX, originY, originZ, width, height, minY, maxY;

        Region(int originX, int originY, int originZ, int width, int height, int minY, int maxY) {
            this.originX = originX;
            this.originY = originY;
            this.originZ = originZ;
            this.width = width;
            this.height = height;
            this.minY = minY;
            this.maxY = maxY;
        }
    }

    static double term(long c, double centre, double r) {
        double t = ((c + 0.5) - centre) / r;
        return t * t;
    }

    /**
     * The collector written plainly: every block of each ball's clamped box, a set of emitted
     * blocks. Returns the codes, or null where the call must fail.
     */
    static int[] reference(double[] balls, int count, Region g, int capacity) {
        int limit = Math.min(capacity, 65536);
        if (limit <= 0) {
            return null;
        }
        List<Integer> codes = new ArrayList<>();
        Set<Long> seen = new HashSet<>();
        for (int i = 0; i < count; i++) {
            double x = balls[4 * i], y = balls[4 * i + 1], z = balls[4 * i + 2], r = balls[4 * i + 3];
            if (r < 0) {
                continue;
            }
            if (!(r <= 8)) {
                return null;
            }
            if (!(Math.abs(x - g.originX) <= 128) || !(Math.abs(y - g.originY) <= 128)
                    || !(Math.abs(z - g.originZ) <= 128)) {
                return null;
            }
            long x0 = Math.max((long) Math.floor(x - r), g.originX);
            long y0 = Math.max((long) Math.floor(y - r), g.originY);
            long z0 = Math.max((long) Math.floor(z - r), g.originZ);
            long x1 = Math.max((long) Math.floor(x + r), x0);
            long y1 = Math.min(Math.max((long) Math.floor(y + r), y0), g.maxY - 1L);
            long z1 = Math.max((long) Math.floor(z + r), z0);
            long ys = Math.max(y0, g.minY);
            if (y1 < ys) {
                continue;
            }
            if (x1 >= (long) g.originX + g.width || y1 >= (long) g.originY + g.height
                    || z1 >= (long) g.originZ + g.width) {
                return null;
            }
            for (long bx = x0; bx <= x1; bx++) {
                for (long by = ys; by <= y1; by++) {
                    for (long bz = z0; bz <= z1; bz++) {
                        if (!((term(bx, x, r) + term(by, y, r)) + term(bz, z, r) < 1.0)) {
                            continue;
                        }
                        long lx = bx - g.originX, ly = by - g.originY, lz = bz - g.originZ;
                        if (!seen.add((lx << 16) | (ly << 8) | lz)) {
                            continue;
                        }
                        if (codes.size() >= limit) {
                            return null;
                        }
                        codes.add((int) ((i << 24) | (lz << 16) | (ly << 8) | lx));
                    }
                }
            }
        }
        return codes.stream().mapToInt(Integer::intValue).toArray();
    }

    static int[] filled(int n) {
        int[] a = new int[n];
        Arrays.fill(a, SENTINEL);
        return a;
    }

    static int collect(double[] balls, int count, int[] out, Region g) {
        return OreCandidateBatch.collect0(balls, count, out, g.originX, g.originY, g.originZ, g.width,
                g.height, g.minY, g.maxY);
    }

    /** Calls the collector and checks result and array against the reference. */
    static int[] checkAgainstReference(double[] balls, int count, Region g, int capacity, String what) {
        int[] expected = reference(balls, count, g, capacity);
        int[] out = filled(capacity);
        int n = collect(balls, count, out, g);
        int[] after = filled(capacity);
        if (expected == null) {
            Check.equal(-1, n, what + ": result");
        } else {
            Check.equal(expected.length, n, what + ": result");
            System.arraycopy(expected, 0, after, 0, expected.length);
        }
        Check.same(after, out, what + ": output");
        return Arrays.copyOf(out, Math.max(n, 0));
    }

    static Region randomRegion(SplittableRandom random) {
        int[] extents = {1, 3, 8, 16, 17, 33, 40, 40};
        int width = extents[random.nextInt(extents.length)];
        int height = extents[random.nextInt(extents.length)];
        int originX = random.nextInt(4) == 0 ? (random.nextBoolean() ? 30001000 : -30001000)
                : random.nextInt(-30001000, 30001001);
        int originY = random.nextInt(-300, 300);
        int originZ = random.nextInt(-5000, 5000);
        int minY;
        int maxY;
        if (random.nextBoolean()) {
            minY = -65536;
            maxY = 65536;
        } else {
            minY = originY + random.nextInt(-3, height + 2);
            maxY = minY + 1 + random.nextInt(height + 2);
        }
        return new Region(originX, originY, originZ, width, height, minY, maxY);
    }

    static double[] randomBalls(SplittableRandom random, Region g, int count, boolean risky) {
        double[] balls = new double[4 * count];
        for (int i = 0; i < count; i++) {
            int kind = random.nextInt(10);
            double r = kind == 0 ? -1.0 : kind == 1 ? 8.0 : kind == 2 ? random.nextInt(16) / 2.0
                    : random.nextDouble(0.0, 8.0);
            double reach = Math.max(r, 0.0);
            int[] origins = {g.originX, g.originY, g.originZ};
            int[] extents = {g.width, g.height, g.width};
            for (int a = 0; a < 3; a++) {
                double span = Math.max(extents[a] + 10.0 - reach, 0.0);
                double c = origins[a] - 10.0 + random.nextDouble() * span;
                if (random.nextInt(3) == 0) {
                    c = Math.floor(c * 2.0) / 2.0;
                }
                c = Math.min(c, origins[a] + extents[a] - reach - 1e-6);
                if (risky && random.nextInt(16) == 0) {
                    c = origins[a] + random.nextDouble(-130.0, 130.0);
                }
                balls[4 * i + a] = c;
            }
            if (risky && random.nextInt(32) == 0) {
                r = random.nextBoolean() ? Double.NaN : 8.0 + random.nextDouble();
            }
            balls[4 * i + 3] = r;
        }
        return balls;
    }

    public static void testMatchesThePlainReference() {
        SplittableRandom random = new SplittableRandom(2718);
        int accepted = 0;
        for (int round = 0; round < 400; round++) {
            Region g = randomRegion(random);
            int count = 1 + random.nextInt(64);
            double[] balls = randomBalls(random, g, count, random.nextInt(4) == 0);
            int[] all = reference(balls, count, g, 1 << 20);
            int capacity = 70000;
            if (all != null && all.length > 0) {
                int[] choices = {all.length, all.length - 1, all.length + 2, 65536};
                capacity = choices[random.nextInt(choices.length)];
            }
            if (all != null && capacity >= all.length) {
                accepted++;
            }
            checkAgainstReference(balls, count, g, capacity, "round " + round);
        }
        Check.isTrue(accepted > 150, "enough accepted sets: " + accepted);
    }

    public static void testRejectedRequestsLeaveTheOutputUntouched() {
        Region g = new Region(0, 0, 0, 16, 16, -100, 100);
        double[] balls = {5.5, 5.5, 5.5, 3.0, 7.5, 6.5, 5.5, 2.5};
        int[] out = filled(1000);
        int n = collect(balls, 2, out, g);
        Check.isTrue(n > 100, "the good request");
        int[] before = out.clone();
        Check.equal(-1, collect(balls, 0, out, g), "count 0");
        Check.equal(-1, collect(balls, 65, out, g), "count 65");
        Check.equal(-1, collect(balls, 3, out, g), "balls array too short");
        Check.equal(-1, collect(balls, 2, out, new Region(0, 0, 0, 41, 16, -100, 100)), "width 41");
        Check.equal(-1, collect(balls, 2, out, new Region(0, 0, 0, 16, 0, -100, 100)), "height 0");
        Check.equal(-1, collect(balls, 2, out, new Region(30001001, 0, 0, 16, 16, -100, 100)), "origin x");
        Check.equal(-1, collect(balls, 2, out, new Region(0, 65537, 0, 16, 16, -100, 100)), "origin y");
        Check.equal(-1, collect(balls, 2, out, new Region(0, 0, 0, 16, 16, 7, 7)), "empty y limits");
        Check.equal(-1, collect(new double[] {5.5, 5.5, 5.5, Double.NaN}, 1, out, g), "NaN radius");
        Check.equal(-1, collect(new double[] {5.5, 5.5, 5.5, 8.5}, 1, out, g), "radius 8.5");
        Check.equal(-1, collect(new double[] {5.5, 5.5, 15.5, 1.0}, 1, out, g), "past the far z side");
        Check.equal(-1, collect(balls, 2, filled(0), g), "empty output");
        int[] small = filled(n - 1);
        Check.equal(-1, collect(balls, 2, small, g), "one code too many");
        Check.same(filled(n - 1), small, "small output");
        Check.equal(-1, collect(null, 2, out, g), "null balls");
        Check.equal(-1, collect(balls, 2, null, g), "null output");
        Check.same(before, out, "output after rejected requests");
    }

    public static void testCodeLayoutAndOwnership() {
        Region g = new Region(-7, 20, 300, 8, 8, -100, 100);
        double[] balls = {0, 0, 0, -1, Double.NaN, 0, 0, -1, -7 + 1.5, 20 + 2.5, 300 + 3.5, 0.5};
        int[] out = filled(2);
        Check.equal(1, collect(balls, 3, out, g), "one block");
        Check.same(new int[] {(2 << 24) | (3 << 16) | (2 << 8) | 1, SENTINEL}, out, "code of ball 2");

        Region big = new Region(0, 0, 0, 24, 24, -100, 100);
        double[] two = {8.0, 8.0, 8.0, 4.0, 11.0, 9.0, 8.5, 5.0};
        int[] first = checkAgainstReference(Arrays.copyOf(two, 4), 1, big, 5000, "first ball");
        int[] both = checkAgainstReference(two, 2, big, 5000, "both balls");
        Check.same(first, Arrays.copyOf(both, first.length), "the first ball's codes come first");
        Set<Integer> blocks = new HashSet<>();
        for (int c : both) {
            Check.isTrue(blocks.add(c & 0xffffff), "each block once");
        }
    }

    public static void testConcurrentCallsMatchASingleThread() throws Exception {
        SplittableRandom random = new SplittableRandom(31337);
        int requests = 120;
        Region[] regions = new Region[requests];
        double[][] balls = new double[requests][];
        int[] counts = new int[requests];
        int[][] single = new int[requests][];
        for (int i = 0; i < requests; i++) {
            regions[i] = randomRegion(random);
            counts[i] = 1 + random.nextInt(64);
            balls[i] = randomBalls(random, regions[i], counts[i], false);
            int[] out = filled(65536);
            int n = collect(balls[i], counts[i], out, regions[i]);
            single[i] = n < 0 ? null : Arrays.copyOf(out, n);
            int[] expected = reference(balls[i], counts[i], regions[i], 65536);
            Check.isTrue((expected == null) == (single[i] == null), "accepted alike " + i);
            if (expected != null) {
                Check.same(expected, single[i], "reference " + i);
            }
        }
        int threads = 8;
        int[][][] seen = new int[threads][requests][];
        Check.onThreads(threads, index -> {
            for (int k = 0; k < requests; k++) {
                int i = (k * 7 + index * 11) % requests;
                int[] out = filled(65536);
                int n = collect(balls[i], counts[i], out, regions[i]);
                seen[index][i] = n < 0 ? null : Arrays.copyOf(out, n);
            }
        });
        for (int t = 0; t < threads; t++) {
            for (int i = 0; i < requests; i++) {
                Check.isTrue((single[i] == null) == (seen[t][i] == null), "thread " + t + " request " + i);
                if (single[i] != null) {
                    Check.same(single[i], seen[t][i], "thread " + t + " request " + i);
                }
            }
        }
    }
}
