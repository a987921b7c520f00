package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.Random;
import net.tov.vornhalite.natives.NativeAquiferSampler;
import net.tov.vornhalite.natives.VornhaliteNatives;

/**
 * The aquifer context entry points on a real JVM: prepareContextResult0 against prepare0 of the
 * same grid, the deferral round trip through evaluate0, buffers that must be refused (heap,
 * misaligned slice, too small, a copied block), and one block shared by default-stack threads.
 */
public final class AquiferContextTests {
    private AquiferContextTests() {}

    static boolean available() {
        return (VornhaliteNatives.capabilities0() & 1) != 0;
    }

    /** A location grid of 5 x 5 x 8 cells from (-1, -2, -1). */
    static final class Grid {
        final int minX = -1, minY = -2, minZ = -1, sizeX = 5, sizeZ = 5;
        final short[] packed = new short[200];
        final int[] levels = new int[200];
        final byte[] types = new byte[200];

        /** Random codes (some with bit 15 when {@code wide}), levels around {@code level}. */
        Grid(long seed, int level, boolean uniform, boolean wide) {
            Random r = new Random(seed);
            byte type = (byte) (r.nextBoolean() ? 2 : 3);
            for (int i = 0; i < packed.length; i++) {
                packed[i] = (short) (wide ? r.nextInt(0x10000) : r.nextInt(0x8000));
                levels[i] = uniform ? level : level + r.nextInt(30) - 15;
                types[i] = uniform ? type : (byte) (r.nextInt(10) < 7 ? 2 : 3);
            }
        }
    }

    /** One cell inside the grid (its grid box always lies in it) with its global fluid. */
    static final class Cell {
        final int baseX, baseY, baseZ, width, height;
        final double[] density;
        int globalLevel;
        byte globalType;

        Cell(long seed, int width, int height) {
            Random r = new Random(seed);
            this.width = width;
            this.height = height;
            baseX = 5 + r.nextInt(40 - width);
            baseZ = 5 + r.nextInt(40 - width);
            baseY = -13 + r.nextInt(60 - height);
            density = new double[width * width * height];
            double solid = r.nextDouble() * 0.6;
            for (int i = 0; i < density.length; i++) {
                density[i] = r.nextDouble() < solid ? 0.01 + r.nextDouble() : -r.nextDouble();
            }
            globalLevel = baseY - 60 + r.nextInt(80);
            globalType = (byte) (2 + r.nextInt(3));
        }

        int total() {
            return width * width * height;
        }
    }

    /** An 8-aligned direct buffer of exactly size bytes. */
    static ByteBuffer alignedBlock(int size) {
        ByteBuffer b = ByteBuffer.allocateDirect(size + 8).alignedSlice(8);
        b.limit(size);
        return b.slice();
    }

    /** An 8-aligned direct buffer of exactly the block size, with the grid's block built in it. */
    static ByteBuffer block(Grid g) {
        int size = NativeAquiferSampler.contextBytes0(g.packed.length);
        ByteBuffer b = alignedBlock(size);
        Check.isTrue(NativeAquiferSampler.createContext0(b, g.packed, g.levels, g.types, g.minX,
                g.minY, g.minZ, g.sizeX, g.sizeZ), "createContext0");
        return b;
    }

    static ByteBuffer block(AquiferTests.World w) {
        int size = NativeAquiferSampler.contextBytes0(w.packed.length);
        ByteBuffer b = alignedBlock(size);
        Check.isTrue(NativeAquiferSampler.createContext0(b, w.packed, w.levels, w.types, w.minX,
                w.minY, w.minZ, w.sizeX, w.sizeZ), "createContext0");
        return b;
    }

    static int prepare(ByteBuffer b, AquiferTests.World w, long[] candidates, int[] deferred,
            byte[] out) {
        return NativeAquiferSampler.prepareContextResult0(b, w.density, candidates, w.globalLevel,
                w.globalType, w.baseX, w.baseY, w.baseZ, w.width, w.height, deferred, out);
    }

    /** The results of one cell: deferred count or -1, and the three arrays. */
    static final class Result {
        int n;
        long[] candidates;
        int[] deferred;
        byte[] out;

        Result(int total) {
            candidates = new long[2 * total];
            Arrays.fill(candidates, 0x5A5A5A5AL);
            deferred = new int[total];
            Arrays.fill(deferred, -3);
            out = new byte[total];
            Arrays.fill(out, (byte) 0x44);
        }

        void same(Result o, String what) {
            Check.equal(n, o.n, what + ": count");
            Check.isTrue(Arrays.equals(candidates, o.candidates), what + ": candidates");
            Check.isTrue(Arrays.equals(deferred, o.deferred), what + ": deferred");
            Check.isTrue(Arrays.equals(out, o.out), what + ": materials");
        }

        boolean untouched() {
            Result fresh = new Result(out.length);
            return Arrays.equals(candidates, fresh.candidates)
                    && Arrays.equals(deferred, fresh.deferred) && Arrays.equals(out, fresh.out);
        }
    }

    static Result viaContext(ByteBuffer b, AquiferTests.World w) {
        Result r = new Result(w.total());
        r.n = prepare(b, w, r.candidates, r.deferred, r.out);
        return r;
    }

    static Result viaContext(ByteBuffer b, Cell c) {
        Result r = new Result(c.total());
        r.n = NativeAquiferSampler.prepareContextResult0(b, c.density, r.candidates,
                c.globalLevel, c.globalType, c.baseX, c.baseY, c.baseZ, c.width, c.height,
                r.deferred, r.out);
        return r;
    }

    static Result viaPrepare0(Grid g, Cell c) {
        Result r = new Result(c.total());
        int[] count = {-9};
        boolean ok = NativeAquiferSampler.prepare0(c.density, r.candidates, g.packed, g.levels,
                g.types, c.globalLevel, c.globalType, g.minX, g.minY, g.minZ, g.sizeX, g.sizeZ,
                c.baseX, c.baseY, c.baseZ, c.width, c.height, r.deferred, count, r.out);
        r.n = ok ? count[0] : -1;
        return r;
    }

    static Result viaPrepare0(AquiferTests.World w) {
        Result r = new Result(w.total());
        int[] count = {-9};
        r.n = AquiferTests.prepare(w, r.candidates, r.deferred, count, r.out) ? count[0] : -1;
        return r;
    }

    public static void testSizesAndAvailability() {
        if (!available()) {
            for (int count : new int[] {0, 1, 4096, 4097}) {
                Check.equal(0, NativeAquiferSampler.contextBytes0(count), "no AVX2: size 0");
            }
            AquiferTests.World w = new AquiferTests.World(1);
            ByteBuffer b = ByteBuffer.allocateDirect(20000);
            Check.isTrue(!NativeAquiferSampler.createContext0(b, w.packed, w.levels, w.types,
                    w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ), "no AVX2: no block");
            Result r = new Result(w.total());
            Check.equal(-1, prepare(b, w, r.candidates, r.deferred, r.out), "no AVX2: -1");
            Check.isTrue(r.untouched(), "no AVX2: nothing written");
            return;
        }
        Check.equal(173, NativeAquiferSampler.contextBytes0(1), "size of 1");
        Check.equal(446528, NativeAquiferSampler.contextBytes0(4096), "size of 4096");
        Check.equal(0, NativeAquiferSampler.contextBytes0(0), "size of 0");
        Check.equal(0, NativeAquiferSampler.contextBytes0(4097), "size of 4097");
        Check.equal(0, NativeAquiferSampler.contextBytes0(-1), "size of -1");
    }

    public static void testPrepareContextResultEqualsPrepare0() {
        if (!available()) {
            return;
        }
        int compared = 0;
        int deferring = 0;
        for (long seed = 1; seed <= 600; seed++) {
            // Cells of the host's own tests, then 4 x 4 x 8 and 16 x 16 x 4 cells over grids of
            // one level and type (the tiles) and of mixed ones.
            Result context;
            Result cell;
            if (seed % 2 == 0) {
                AquiferTests.World w = new AquiferTests.World(seed);
                context = viaContext(block(w), w);
                cell = viaPrepare0(w);
            } else {
                boolean tile = seed % 3 != 0;
                Cell c = new Cell(seed, tile ? 4 : 16, tile ? 8 : 4);
                Grid g = new Grid(seed, c.baseY + 3, seed % 5 != 0, seed % 7 == 0);
                context = viaContext(block(g), c);
                cell = viaPrepare0(g, c);
            }
            if (cell.n < 0) {
                Check.equal(-1, context.n, "both fail, seed " + seed);
                Check.isTrue(context.untouched(), "a failed call writes nothing, seed " + seed);
                continue;
            }
            context.same(cell, "seed " + seed);
            compared++;
            deferring += context.n > 0 ? 1 : 0;
        }
        Check.isTrue(compared > 400, "cells compared: " + compared);
        Check.isTrue(deferring > 50, "cells with deferred blocks: " + deferring);
    }

    public static void testDeferralRoundTripThroughEvaluate() {
        if (!available()) {
            return;
        }
        int rounds = 0;
        for (long seed = 1; seed < 3000 && rounds < 100; seed++) {
            AquiferTests.World w = new AquiferTests.World(seed);
            ByteBuffer b = block(w);
            Result r = viaContext(b, w);
            if (r.n <= 0) {
                continue;
            }
            rounds++;
            byte[] first = r.out.clone();
            Random random = new Random(seed * 17);
            double[] barrier = new double[w.total()];
            for (int i = 0; i < barrier.length; i++) {
                barrier[i] = random.nextDouble() * 3 - 1.5;
            }
            Check.isTrue(NativeAquiferSampler.evaluate0(w.density, barrier, r.candidates, w.levels,
                    w.types, w.globalLevel, w.globalType, w.baseY, w.width, w.height, r.deferred,
                    r.n, r.out), "evaluate0, seed " + seed);
            boolean[] listed = new boolean[w.total()];
            for (int i = 0; i < r.n; i++) {
                int c = r.deferred[i];
                listed[c] = true;
                Check.equal(0, first[c], "a deferred block is 0 after preparation");
                Check.equal(AquiferTests.decide(w, r.candidates[2 * c], r.candidates[2 * c + 1], c,
                        barrier[c]), r.out[c], "deferred block " + c + ", seed " + seed);
            }
            for (int c = 0; c < w.total(); c++) {
                if (!listed[c]) {
                    Check.equal(first[c], r.out[c], "a block not listed stays");
                }
            }
        }
        Check.isTrue(rounds >= 50, "round trips: " + rounds);
    }

    public static void testRefusedBuffers() {
        if (!available()) {
            return;
        }
        AquiferTests.World w = new AquiferTests.World(11);
        int size = NativeAquiferSampler.contextBytes0(w.packed.length);
        ByteBuffer b = block(w);
        Result good = viaContext(b, w);
        Check.isTrue(good.n >= 0, "the block itself works");

        ByteBuffer heap = ByteBuffer.allocate(size + 8);
        Check.isTrue(!NativeAquiferSampler.createContext0(heap, w.packed, w.levels, w.types,
                w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ), "heap buffer");
        Result r = new Result(w.total());
        Check.equal(-1, prepare(heap, w, r.candidates, r.deferred, r.out), "heap buffer");
        Check.isTrue(r.untouched(), "heap buffer: nothing written");

        ByteBuffer misaligned = ByteBuffer.allocateDirect(size + 16).alignedSlice(8).position(4).slice();
        Check.isTrue(!NativeAquiferSampler.createContext0(misaligned, w.packed, w.levels, w.types,
                w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ), "misaligned slice");
        Check.equal(-1, prepare(misaligned, w, r.candidates, r.deferred, r.out), "misaligned slice");

        ByteBuffer small = ByteBuffer.allocateDirect(size + 8).alignedSlice(8).limit(size - 1).slice();
        Check.isTrue(!NativeAquiferSampler.createContext0(small, w.packed, w.levels, w.types,
                w.minX, w.minY, w.minZ, w.sizeX, w.sizeZ), "one byte short");
        Check.isTrue(!NativeAquiferSampler.createContext0(b, w.packed, w.levels, w.types, w.minX,
                w.minY, w.minZ, 1, w.sizeZ), "size x 1");

        // A byte-for-byte copy in another buffer is stale.
        ByteBuffer copy = ByteBuffer.allocateDirect(size + 8).alignedSlice(8);
        copy.put(b.duplicate());
        copy.flip();
        Check.equal(-1, prepare(copy, w, r.candidates, r.deferred, r.out), "copied block");
        Check.isTrue(r.untouched(), "copied block: nothing written");
        // Rebuilt there, it works and gives the same results.
        Check.isTrue(NativeAquiferSampler.createContext0(copy, w.packed, w.levels, w.types, w.minX,
                w.minY, w.minZ, w.sizeX, w.sizeZ), "rebuilt");
        viaContext(copy, w).same(good, "rebuilt block");

        Check.equal(-1, NativeAquiferSampler.prepareContextResult0(b, w.density, r.candidates,
                w.globalLevel, w.globalType, w.baseX, w.baseY, w.baseZ, 33, 1, r.deferred, r.out),
                "width 33");
        Check.equal(-1, NativeAquiferSampler.prepareContextResult0(b, w.density, r.candidates,
                w.globalLevel, w.globalType, w.baseX, w.baseY, w.baseZ, 1, 1025, r.deferred,
                r.out), "height 1025");
        Check.equal(-1, NativeAquiferSampler.prepareContextResult0(b, w.density, r.candidates,
                w.globalLevel, w.globalType, Integer.MIN_VALUE, w.baseY, w.baseZ, w.width,
                w.height, r.deferred, r.out), "base x INT_MIN");
        Check.equal(-1, NativeAquiferSampler.prepareContextResult0(b, w.density, null,
                w.globalLevel, w.globalType, w.baseX, w.baseY, w.baseZ, w.width, w.height,
                r.deferred, r.out), "null candidates");
        Check.equal(-1, NativeAquiferSampler.prepareContextResult0(b, w.density,
                new long[2 * w.total() - 1], w.globalLevel, w.globalType, w.baseX, w.baseY,
                w.baseZ, w.width, w.height, r.deferred, r.out), "short candidates");
        Check.isTrue(r.untouched(), "refused calls write nothing");
    }

    public static void testDefaultStackThreadsShareOneBlock() throws Exception {
        if (!available()) {
            return;
        }
        Grid g = new Grid(5, 20, false, false);
        ByteBuffer b = block(g);
        int cells = 300;
        Cell[] all = new Cell[cells];
        Result[] expected = new Result[cells];
        for (int i = 0; i < cells; i++) {
            all[i] = i % 3 == 0 ? new Cell(1000 + i, 4, 8)
                    : i % 3 == 1 ? new Cell(1000 + i, 16, 4) : new Cell(1000 + i, 1, 40);
            expected[i] = viaContext(b, all[i]);
            viaPrepare0(g, all[i]).same(expected[i], "cell " + i);
        }
        Check.onThreads(8, thread -> {
            for (int round = 0; round < 4; round++) {
                for (int j = 0; j < cells; j++) {
                    int i = (j * (2 * thread + 1) + round) % cells;
                    viaContext(b, all[i]).same(expected[i], "thread " + thread + ", cell " + i);
                }
            }
        });
    }
}
