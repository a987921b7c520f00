package net.tov.vornhalite.test;

import java.util.Arrays;
import java.util.Random;
import net.tov.vornhalite.natives.NativeAquiferSampler;

/**
 * The aquifer cell entry points on a real JVM: the deferral protocol (prepare, barrier values,
 * evaluate) against an independent Java decision of the deferred blocks, locate and classify
 * against prepare, the shortcuts, and rejected arguments.
 */
public final class AquiferTests {
    private AquiferTests() {}

    /** A location grid of 4 x 4 x 6 cells from (-1, -1, -1) and one cell inside it. */
    static final class World {
        final int minX = -1, minY = -1, minZ = -1, sizeX = 4, sizeZ = 4;
        final short[] packed = new short[96];
        final int[] levels = new int[96];
        final byte[] types = new byte[96];
        int globalLevel;
        byte globalType;
        final int baseX, baseY, baseZ, width, height;
        final double[] density;

        World(long seed) {
            Random r = new Random(seed);
            width = 1 + r.nextInt(4);
            height = 1 + r.nextInt(12);
            baseX = 5 + r.nextInt(16);
            baseZ = 5 + r.nextInt(16);
            baseY = 11 + r.nextInt(20);
            for (int i = 0; i < packed.length; i++) {
                packed[i] = (short) r.nextInt(0x1000);
                levels[i] = baseY + r.nextInt(30) - 12;
                types[i] = (byte) (r.nextInt(10) < 7 ? 2 : 3);
            }
            globalLevel = baseY - 80 + r.nextInt(100);
            globalType = (byte) (2 + r.nextInt(3));
            density = new double[width * width * height];
            double solid = r.nextDouble();
            for (int i = 0; i < density.length; i++) {
                density[i] = r.nextDouble() < solid ? 0.01 + r.nextDouble() : -r.nextDouble();
            }
        }

        int total() {
            return width * width * height;
        }

        int yOf(int c) {
            return baseY + height - 1 - c / (width * width);
        }
    }

    static int global(long y, int level, byte type) {
        long lava = Math.min(level, -54);
        if (type != 4 && y < lava) {
            return 3;
        }
        if (y >= level) {
            return 1;
        }
        return type == 4 ? 2 : type;
    }

    static double similarity(int a, int b) {
        return Math.abs(b - a) / -25.0 + 1.0;
    }

    static double pressure(int y, int l1, int t1, int l2, int t2, double barrier) {
        if ((t1 == 3 && t2 == 2) || (t1 == 2 && t2 == 3)) {
            return 2.0;
        }
        if (l1 == l2) {
            return 0.0;
        }
        double average = ((long) l1 + l2) * 0.5;
        double dy = (y + 0.5) - average;
        double boundary = Math.abs((long) l1 - l2) * 0.5 - Math.abs(dy);
        double p;
        if (dy > 0) {
            p = boundary / (boundary > 0 ? 1.5 : 2.5);
        } else {
            double t = boundary + 3.0;
            p = t / (t > 0 ? 3.0 : 10.0);
        }
        return ((Math.abs(p) > 2.0 ? 0.0 : barrier) + p) * 2;
    }

    /** The material of a deferred block from its packed candidates and the host's barrier value. */
    static int decide(World w, long keys, long distances, int c, double barrier) {
        int y = w.yOf(c);
        double d = w.density[c];
        if (global(y, w.globalLevel, w.globalType) == 3) {
            return 3;
        }
        int[] k = {(int) (keys & 0xFFF), (int) ((keys >> 12) & 0xFFF), (int) ((keys >> 24) & 0xFFF)};
        int[] dist = {(int) (distances & 0xFFFF), (int) ((distances >> 16) & 0xFFFF),
            (int) ((distances >> 32) & 0xFFFF)};
        int[] l = new int[3];
        int[] t = new int[3];
        for (int i = 0; i < 3; i++) {
            l[i] = w.levels[k[i]];
            t[i] = y < l[i] ? w.types[k[i]] : 1;
        }
        double s12 = similarity(dist[0], dist[1]);
        if (s12 <= 0) {
            return t[0] | (s12 >= -0.76 ? 4 : 0);
        }
        if (t[0] == 2 && global((long) y - 1, w.globalLevel, w.globalType) == 3) {
            return 6;
        }
        if (pressure(y, l[0], t[0], l[1], t[1], barrier) * s12 + d > 0) {
            return 0;
        }
        double s13 = similarity(dist[0], dist[2]);
        if (s13 > 0 && (s13 * s12) * pressure(y, l[0], t[0], l[2], t[2], barrier) + d > 0) {
            return 0;
        }
        double s23 = similarity(dist[1], dist[2]);
        if (s23 > 0 && d + (s12 * s23) * pressure(y, l[1], t[1], l[2], t[2], barrier) > 0) {
            return 0;
        }
        return t[0] | 4;
    }

    static boolean prepare(World w, long[] candidates, int[] deferred, int[] count, byte[] out) {
        return NativeAquiferSampler.prepare0(w.density, candidates, w.packed, w.levels, w.types,
                w.globalLevel, w.globalType, w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ, w.baseX,
                w.baseY, w.baseZ, w.width, w.height, deferred, count, out);
    }

    public static void testDeferralRoundTrip() {
        int rounds = 0;
        int decided = 0;
        for (long seed = 1; seed < 3000 && rounds < 200; seed++) {
            World w = new World(seed);
            int total = w.total();
            long[] candidates = new long[2 * total];
            int[] deferred = new int[total];
            int[] count = {-1};
            byte[] out = new byte[total];
            Check.isTrue(prepare(w, candidates, deferred, count, out), "prepare, seed " + seed);
            int n = count[0];
            Check.isTrue(n >= 0 && n <= total, "deferred count " + n);
            if (n == 0) {
                continue;
            }
            rounds++;
            byte[] first = out.clone();
            Random r = new Random(seed * 31);
            double[] barrier = new double[total];
            for (int i = 0; i < total; i++) {
                barrier[i] = r.nextDouble() * 3 - 1.5;
            }
            Check.isTrue(NativeAquiferSampler.evaluate0(w.density, barrier, candidates, w.levels,
                    w.types, w.globalLevel, w.globalType, w.baseY, w.width, w.height, deferred, n,
                    out), "evaluate, seed " + seed);
            boolean[] listed = new boolean[total];
            for (int i = 0; i < n; i++) {
                int c = deferred[i];
                Check.equal(0, first[c], "a deferred block stays 0 after prepare");
                listed[c] = true;
                Check.equal(decide(w, candidates[2 * c], candidates[2 * c + 1], c, barrier[c]),
                        out[c], "deferred block " + c + ", seed " + seed);
                decided += out[c] != 0 ? 1 : 0;
            }
            for (int c = 0; c < total; c++) {
                if (!listed[c]) {
                    Check.equal(first[c], out[c], "a block that was not listed stays");
                }
            }
        }
        Check.isTrue(rounds >= 100, "enough cells defer blocks: " + rounds);
        Check.isTrue(decided > 0, "some deferred blocks become fluid");
    }

    public static void testLocateAndClassifyAgreeWithPrepare() {
        int barrierBits = 0;
        for (long seed = 5000; seed < 5400; seed++) {
            World w = new World(seed);
            int total = w.total();
            long[] prepared = new long[2 * total];
            int[] deferred = new int[total];
            int[] count = {-1};
            byte[] out = new byte[total];
            if (!prepare(w, prepared, deferred, count, out)) {
                continue;
            }
            byte[] globals = new byte[total];
            for (int c = 0; c < total; c++) {
                globals[c] = (byte) global(w.yOf(c), w.globalLevel, w.globalType);
            }
            long[] located = new long[2 * total];
            Check.isTrue(NativeAquiferSampler.locate0(w.density, globals, located, w.packed,
                    w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ, w.baseX, w.baseY, w.baseZ, w.width,
                    w.height), "locate, seed " + seed);
            byte[] requirements = new byte[total];
            Check.isTrue(NativeAquiferSampler.classify0(w.density, globals, located, w.levels,
                    w.types, w.baseY, w.width, w.height, requirements), "classify, seed " + seed);
            boolean[] listed = new boolean[total];
            for (int i = 0; i < count[0]; i++) {
                int c = deferred[i];
                listed[c] = true;
                Check.equal(prepared[2 * c], located[2 * c], "keys of a deferred block");
                Check.equal(prepared[2 * c + 1], located[2 * c + 1], "distances of a deferred block");
            }
            for (int c = 0; c < total; c++) {
                boolean needs = (requirements[c] & 1) != 0;
                barrierBits += needs ? 1 : 0;
                Check.isTrue(!listed[c] || needs, "a deferred block needs its barrier value");
                Check.isTrue(!needs || listed[c] || out[c] == 6, "a block that needs one is deferred");
                if (w.density[c] > 0 || globals[c] == 3) {
                    Check.equal(0, requirements[c], "solid or lava");
                    Check.equal(0, located[2 * c], "no candidates for solid or lava blocks");
                }
            }
        }
        Check.isTrue(barrierBits > 50, "blocks that need a barrier value: " + barrierBits);
    }

    public static void testShortcutsAndRejections() {
        World w = new World(42);
        int total = w.total();
        long[] candidates = new long[2 * total];
        Arrays.fill(candidates, 99);
        int[] deferred = new int[total];
        int[] count = {-1};
        byte[] out = new byte[total];
        Arrays.fill(out, (byte) 9);
        Arrays.fill(w.density, 0.5);
        Check.isTrue(prepare(w, candidates, deferred, count, out), "all solid");
        Check.equal(0, count[0], "nothing deferred");
        for (int c = 0; c < total; c++) {
            Check.equal(0, out[c], "solid blocks keep their block");
            Check.equal(99, candidates[2 * c], "candidates untouched");
        }
        w.globalType = 5;
        Check.isTrue(!prepare(w, candidates, deferred, count, out), "invalid global type");
        w.globalType = 2;

        Arrays.fill(w.levels, -1000);
        w.globalLevel = -1000;
        w.density[0] = -0.5;
        Check.isTrue(prepare(w, candidates, deferred, count, out), "air");
        for (int c = 0; c < total; c++) {
            Check.equal(w.density[c] > 0 ? 0 : 1, out[c], "air above every fluid, solid kept");
        }

        Check.isTrue(!prepare(w, null, deferred, count, out), "null candidates");
        Check.isTrue(!prepare(w, candidates, deferred, new int[0], out), "no count element");
        Check.isTrue(!prepare(w, new long[2 * total - 1], deferred, count, out), "short candidates");
        Check.isTrue(!NativeAquiferSampler.prepare0(w.density, candidates, w.packed, w.levels,
                w.types, w.globalLevel, w.globalType, w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ,
                w.baseX, w.baseY, w.baseZ, 33, 1, deferred, count, out), "width 33");
        Check.isTrue(!NativeAquiferSampler.prepare0(w.density, candidates, new short[4097],
                new int[4097], new byte[4097], w.globalLevel, w.globalType, w.minX, w.minY,
                w.minZ, w.sizeX, w.sizeZ, w.baseX, w.baseY, w.baseZ, w.width, w.height, deferred,
                count, out), "4097 locations");
        double[] barrier = new double[total];
        Check.isTrue(NativeAquiferSampler.evaluate0(w.density, barrier, candidates, w.levels,
                w.types, 0, (byte) 9, w.baseY, w.width, w.height, deferred, 0, out),
                "nothing to evaluate");
        Check.isTrue(!NativeAquiferSampler.evaluate0(w.density, barrier, candidates, w.levels,
                w.types, 0, (byte) 2, w.baseY, w.width, w.height, deferred, total + 1, out),
                "more deferred blocks than the cell has");
        Check.isTrue(!NativeAquiferSampler.classify0(null, out, candidates, w.levels, w.types,
                w.baseY, w.width, w.height, out), "null density");
        Check.isTrue(!NativeAquiferSampler.locate0(w.density, out, candidates, w.packed, w.minX,
                w.minY, w.minZ, 0, w.sizeZ, w.baseX, w.baseY, w.baseZ, w.width, w.height),
                "grid size 0");
    }
}
