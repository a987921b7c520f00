package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * evaluateWithInputs0 per 4 x 4 x 8 overlay cell on this JVM (timings only, after checking the
 * values against the cells computed in plain Java from the programs' operands), for cells the
 * overlay takes and for cells whose height spline is not flat (declined, interpreted).
 */
public final class OverlayCellBenchmark {
    private OverlayCellBenchmark() {}

    public static void main(String[] args) {
        SplittableRandom r = new SplittableRandom(5);
        double[] channels = OverlayCellTests.randomChannels(r);
        ByteBuffer in = OverlayCellTests.inputs(channels);
        List<OverlayCellTests.Overlay> taken = new ArrayList<>();
        List<Integer> takenY = new ArrayList<>();
        List<ByteBuffer> declined = new ArrayList<>();
        List<Integer> declinedY = new ArrayList<>();
        while (taken.size() < 512 || declined.size() < 64) {
            int y = -64 + 8 * r.nextInt(48);
            OverlayCellTests.Overlay o = OverlayCellTests.random(r, y);
            double[] slot = Arrays.copyOfRange(channels, 128 * o.slot, 128 * o.slot + 128);
            double[] want = OverlayCellTests.expected(o, y, slot);
            ByteBuffer p = OverlayCellTests.program(o);
            double[] got = new double[128];
            if (!NativeDensitySampler.evaluateWithInputs0(p, p.capacity(), in, 3, 0, y, 0, 4, 8, got)) {
                throw new AssertionError("evaluateWithInputs0 failed");
            }
            if (want == null) {
                if (declined.size() < 64) {
                    declined.add(p);
                    declinedY.add(y);
                }
                continue;
            }
            Check.sameBits(want, got, "overlay cell");
            if (taken.size() < 512) {
                taken.add(o);
                takenY.add(y);
            }
        }
        ByteBuffer[] programs = new ByteBuffer[taken.size()];
        for (int i = 0; i < programs.length; i++) {
            programs[i] = OverlayCellTests.program(taken.get(i));
        }
        double[] out = new double[128];
        for (int round = 0; round < 3; round++) {
            double nativeNs = time(() -> {
                double sink = 0;
                for (int i = 0; i < programs.length; i++) {
                    NativeDensitySampler.evaluateWithInputs0(programs[i], programs[i].capacity(), in, 3,
                            0, takenY.get(i), 0, 4, 8, out);
                    sink += out[5];
                }
                return sink;
            }, programs.length);
            double declinedNs = time(() -> {
                double sink = 0;
                for (int i = 0; i < declined.size(); i++) {
                    NativeDensitySampler.evaluateWithInputs0(declined.get(i), declined.get(i).capacity(),
                            in, 3, 0, declinedY.get(i), 0, 4, 8, out);
                    sink += out[5];
                }
                return sink;
            }, declined.size());
            System.out.printf("round %d: evaluateWithInputs0, cells the overlay takes %.0f ns/cell;"
                    + " cells it declines (interpreted) %.0f ns/cell%n", round, nativeNs, declinedNs);
        }
    }

    interface Work {
        double run();
    }

    static double time(Work w, int cellsPerRun) {
        double sink = 0;
        for (int i = 0; i < 200; i++) {
            sink += w.run();
        }
        int runs = 0;
        long start = System.nanoTime();
        long elapsed;
        do {
            sink += w.run();
            runs++;
            elapsed = System.nanoTime() - start;
        } while (elapsed < 1_000_000_000L);
        if (sink == 42.0) {
            System.out.print("");
        }
        return (double) elapsed / ((double) runs * cellsPerRun);
    }
}
