package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.util.Arrays;

/**
 * prepareContextResult0 against prepare0 on this JVM, with the JNI crossing: the same cells of
 * one grid (4 x 4 x 8 cells over a grid of one level and type, where the context's tiles apply,
 * and mixed 4 x 4 x 8 and 16 x 16 x 4 cells), in alternating rounds after a warm-up. Before
 * timing, both are checked to give the same results. Not a test class: run through the
 * bench_java_aquifer target.
 */
public final class AquiferContextBenchmark {
    private AquiferContextBenchmark() {}

    private static volatile long sink;

    private static final class Shape {
        final String name;
        final AquiferContextTests.Grid grid;
        final AquiferContextTests.Cell[] cells;
        final ByteBuffer block;

        Shape(String name, int width, int height, boolean uniform) {
            this.name = name;
            cells = new AquiferContextTests.Cell[64];
            for (int i = 0; i < cells.length; i++) {
                cells[i] = new AquiferContextTests.Cell(100 + i, width, height);
            }
            // Levels around the cells' heights, the global fluid below them all.
            grid = new AquiferContextTests.Grid(7, cells[0].baseY + 3, uniform, false);
            for (AquiferContextTests.Cell c : cells) {
                c.globalType = 2;
                c.globalLevel = -80;
            }
            block = AquiferContextTests.block(grid);
        }
    }

    private static void verify(Shape s) {
        for (AquiferContextTests.Cell c : s.cells) {
            AquiferContextTests.Result a = AquiferContextTests.viaContext(s.block, c);
            AquiferContextTests.Result b = AquiferContextTests.viaPrepare0(s.grid, c);
            a.same(b, s.name);
        }
    }

    /** Nanoseconds per call of {@code calls} calls over the shape's cells. */
    private static double time(Shape s, boolean context, int calls) {
        AquiferContextTests.Cell first = s.cells[0];
        int total = first.total();
        long[] candidates = new long[2 * total];
        int[] deferred = new int[total];
        int[] count = new int[1];
        byte[] out = new byte[total];
        long acc = 0;
        long start = System.nanoTime();
        for (int n = 0; n < calls; n++) {
            AquiferContextTests.Cell c = s.cells[n & 63];
            if (context) {
                acc += net.tov.vornhalite.natives.NativeAquiferSampler.prepareContextResult0(
                        s.block, c.density, candidates, c.globalLevel, c.globalType, c.baseX,
                        c.baseY, c.baseZ, c.width, c.height, deferred, out);
            } else {
                AquiferContextTests.Grid g = s.grid;
                acc += net.tov.vornhalite.natives.NativeAquiferSampler.prepare0(c.density,
                        candidates, g.packed, g.levels, g.types, c.globalLevel, c.globalType,
                        g.minX, g.minY, g.minZ, g.sizeX, g.sizeZ, c.baseX, c.baseY, c.baseZ,
                        c.width, c.height, deferred, count, out) ? count[0] : -1;
            }
        }
        long end = System.nanoTime();
        sink += acc;
        return (end - start) / (double) calls;
    }

    private static double median(double[] v) {
        double[] s = v.clone();
        Arrays.sort(s);
        return s[s.length / 2];
    }

    public static void main(String[] args) {
        if (!AquiferContextTests.available()) {
            System.out.println("no AVX2: context blocks unavailable");
            return;
        }
        Shape[] shapes = {
            new Shape("4x4x8, uniform grid", 4, 8, true),
            new Shape("4x4x8, mixed grid", 4, 8, false),
            new Shape("16x16x4, mixed grid", 16, 4, false),
        };
        for (Shape s : shapes) {
            verify(s);
        }
        System.out.println("identical: prepareContextResult0 = prepare0 on every cell timed");
        for (Shape s : shapes) {
            int calls = s.cells[0].total() > 200 ? 4000 : 40000;
            int rounds = 15;
            double[] context = new double[rounds];
            double[] cell = new double[rounds];
            for (int r = 0; r < rounds + 3; r++) {
                double a = time(s, true, calls);
                double b = time(s, false, calls);
                if (r >= 3) {
                    context[r - 3] = a;
                    cell[r - 3] = b;
                }
            }
            double c = median(context);
            double p = median(cell);
            System.out.printf("%-22s prepareContextResult0 %8.0f ns   prepare0 %8.0f ns   x%.2f%n",
                    s.name, c, p, p / c);
        }
    }
}
