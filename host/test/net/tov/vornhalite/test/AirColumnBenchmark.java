package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * firstAirCell0 beside the same scan in plain Java, on this JVM (timings only, after checking both
 * give the same answers). The native call costs the crossing and four region reads per chunk of 65
 * planes; the Java scan reads the arrays in place.
 */
public final class AirColumnBenchmark {
    private AirColumnBenchmark() {}

    static int javaScan(double[] a, double[] b, double[] c, double[] d, int firstDry, int count) {
        for (int k = count; k >= firstDry; k--) {
            if (!(AirColumnTests.negative(a[k]) && AirColumnTests.negative(b[k])
                    && AirColumnTests.negative(c[k]) && AirColumnTests.negative(d[k]))) {
                return Math.min(k + 1, count);
            }
        }
        return firstDry;
    }

    interface Scan {
        int run();
    }

    static double nanosPerCall(Scan s, int calls) {
        int sink = 0;
        for (int i = 0; i < calls / 4; i++) {
            sink += s.run();
        }
        long start = System.nanoTime();
        for (int i = 0; i < calls; i++) {
            sink += s.run();
        }
        long elapsed = System.nanoTime() - start;
        if (sink == 42) {
            System.out.print("");
        }
        return (double) elapsed / calls;
    }

    public static void main(String[] args) {
        ByteBuffer program = ShapedPrograms.terrain(ShapedPrograms.airColumnTerrain());
        SplittableRandom random = new SplittableRandom(1);
        // name, count, plane that is not negative (-1: none)
        Object[][] cases = {
            {"decided at the top, count 48", 48, 48},
            {"decided at the top, count 4096", 4096, 4096},
            {"air from 100 below the top, count 4096", 4096, 3996},
            {"all negative, count 384", 384, -1},
            {"all negative, count 4096", 4096, -1},
        };
        System.out.printf("%-42s %14s %14s%n", "case", "native ns", "Java ns");
        for (Object[] c : cases) {
            int count = (Integer) c[1];
            int mark = (Integer) c[2];
            double[][] cols = AirColumnTests.columns(random, count + 1);
            if (mark >= 0) {
                cols[1][mark] = 0.0;
            }
            int expected = javaScan(cols[0], cols[1], cols[2], cols[3], 0, count);
            int got = NativeDensitySampler.firstAirCell0(program, 388, cols[0], cols[1], cols[2], cols[3], 0, count);
            if (expected != got) {
                throw new AssertionError(c[0] + ": native " + got + ", Java " + expected);
            }
            int calls = count > 1000 && mark < 0 ? 20000 : 200000;
            double nativeNs = 0;
            double javaNs = 0;
            for (int round = 0; round < 3; round++) {
                nativeNs = nanosPerCall(() -> NativeDensitySampler.firstAirCell0(program, 388,
                        cols[0], cols[1], cols[2], cols[3], 0, count), calls);
                javaNs = nanosPerCall(() -> javaScan(cols[0], cols[1], cols[2], cols[3], 0, count), calls);
            }
            System.out.printf("%-42s %14.1f %14.1f%n", c[0], nativeNs, javaNs);
        }
    }
}
