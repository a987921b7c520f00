package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

public final class AirColumnTests {
    private AirColumnTests() {}

    private static final double LOWEST = -65536.0;
    private static final double HIGHEST = -0x1p-24;
    private static final double[] NOT_NEGATIVE = {Math.nextDown(LOWEST), -0x1p-25, Math.nextUp(HIGHEST),
        0.0, -0.0, Double.NaN, 1.0, Double.NEGATIVE_INFINITY};

    static boolean negative(double v) {
        return LOWEST <= v && v <= HIGHEST;
    }

    /** The answer from its definition, plane by plane from the top. */
    static int reference(double[][] c, int firstDry, int count) {
        for (int k = count; k >= firstDry; k--) {
            if (!(negative(c[0][k]) && negative(c[1][k]) && negative(c[2][k]) && negative(c[3][k]))) {
                return Math.min(k + 1, count);
            }
        }
        return firstDry;
    }

    static double[][] columns(SplittableRandom random, int planes) {
        double[][] c = new double[4][planes];
        for (double[] column : c) {
            for (int k = 0; k < planes; k++) {
                double r = random.nextDouble();
                column[k] = r < 0.1 ? LOWEST : r < 0.2 ? HIGHEST : -Math.exp(random.nextDouble() * 11.0);
            }
        }
        return c;
    }

    static void mark(SplittableRandom random, double[][] c, int count, int firstDry) {
        int[] edges = {count, count - 63, count - 64, count - 65, count - 128, firstDry, firstDry + 1,
            random.nextInt(count + 1)};
        int marks = random.nextInt(3);
        for (int m = 0; m < marks; m++) {
            int plane = edges[random.nextInt(edges.length)];
            if (plane >= 0 && plane <= count) {
                c[random.nextInt(4)][plane] = NOT_NEGATIVE[random.nextInt(NOT_NEGATIVE.length)];
            }
        }
    }

    static int call(ByteBuffer program, int length, double[][] c, int firstDry, int count) {
        return NativeDensitySampler.firstAirCell0(program, length, c[0], c[1], c[2], c[3], firstDry, count);
    }

    public static void testMatchesThePlaneScan() {
        SplittableRandom random = new SplittableRandom(2024);
        ByteBuffer program = ShapedPrograms.terrain(ShapedPrograms.airColumnTerrain());
        for (int count = 1; count <= 300; count++) {
            for (int trial = 0; trial < 4; trial++) {
                int firstDry = trial == 0 ? 0 : trial == 1 ? count - 1 : random.nextInt(count);
                double[][] c = columns(random, count + 1 + random.nextInt(3));
                mark(random, c, count, firstDry);
                Check.equal(reference(c, firstDry, count), call(program, 388, c, firstDry, count),
                        "count " + count + " firstDry " + firstDry);
            }
        }
    }

    public static void testRejectionsAnswerCount() {
        SplittableRandom random = new SplittableRandom(5);
        ByteBuffer good = ShapedPrograms.terrain(ShapedPrograms.airColumnTerrain());
        double[][] c = columns(random, 41);
        Check.equal(0, call(good, 388, c, 0, 40), "accepted");
        Check.equal(40, call(good, 389, c, 0, 40), "length 389");
        Check.equal(40, call(good, 388, c, 40, 40), "firstDry = count");
        Check.equal(40, call(good, 388, c, -1, 40), "firstDry -1");
        Check.equal(Integer.MAX_VALUE, call(good, 388, c, 0, Integer.MAX_VALUE), "count MAX_VALUE");
        Check.equal(40, call(null, 388, c, 0, 40), "no program");
        Check.equal(40, call(ByteBuffer.allocate(388), 388, c, 0, 40), "heap buffer");
        ShapedPrograms.Terrain t = ShapedPrograms.airColumnTerrain();
        t.c4 = 1e-300;
        Check.equal(40, call(ShapedPrograms.terrain(t), 388, c, 0, 40), "c4 above 0");
        t = ShapedPrograms.airColumnTerrain();
        t.terrainScale = 0.0;
        Check.equal(40, call(ShapedPrograms.terrain(t), 388, c, 0, 40), "terrain scale 0");
        t = ShapedPrograms.airColumnTerrain();
        t.c4 = 0.0;
        Check.equal(0, call(ShapedPrograms.terrain(t), 388, c, 0, 40), "c4 0 accepted");
        for (int k = 0; k < 4; k++) {
            double[][] shorter = c.clone();
            shorter[k] = java.util.Arrays.copyOf(c[k], 40);
            Check.equal(40, call(good, 388, shorter, 0, 40), "array " + k + " of count values");
            double[][] missing = c.clone();
            missing[k] = null;
            Check.equal(40, call(good, 388, missing, 0, 40), "array " + k + " null");
        }
    }

    public static void testThreadsAgree() throws InterruptedException {
        ByteBuffer program = ShapedPrograms.terrain(ShapedPrograms.airColumnTerrain());
        SplittableRandom random = new SplittableRandom(77);
        int requests = 200;
        double[][][] cols = new double[requests][][];
        int[] counts = new int[requests];
        int[] firstDry = new int[requests];
        for (int i = 0; i < requests; i++) {
            counts[i] = 1 + random.nextInt(400);
            firstDry[i] = random.nextInt(counts[i]);
            cols[i] = columns(random, counts[i] + 1);
            mark(random, cols[i], counts[i], firstDry[i]);
        }
        Check.onThreads(4, index -> {
            for (int k = 0; k < requests; k++) {
                int i = (k * 7 + index * 13) % requests;
                Check.equal(reference(cols[i], firstDry[i], counts[i]),
                        call(program, 388, cols[i], firstDry[i], counts[i]), "request " + i);
            }
        });
    }
}
