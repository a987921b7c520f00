package net.tov.vornhalite.test;

import java.io.ByteArrayOutputStream;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * NativeDensitySampler.evaluate0 and evaluateWithInputs0 on a real JVM: cells of blended and
 * normal noise against the plain Java noise at every sample, evaluate0 on 4 x 8 (the AVX2 route
 * where the processor has it) against evaluateWithInputs0 with a channel the program never reads
 * (the portable route), a program whose non-finite literal sends the AVX2 route to the portable
 * evaluation, rejected requests, and several threads at once. Every native call runs on a thread
 * of the default stack size.
 */
public final class DensityCellTests {
    private DensityCellTests() {}

    private static final double SENTINEL = -77.125;

    /** Writes density program bytes, little-endian. */
    static final class Program {
        private final ByteArrayOutputStream bytes = new ByteArrayOutputStream();

        Program op(int code) {
            bytes.write(code);
            return this;
        }

        Program f64(double v) {
            long b = Double.doubleToRawLongBits(v);
            for (int i = 0; i < 8; i++) {
                bytes.write((int) (b >>> (8 * i)) & 0xff);
            }
            return this;
        }

        Program u32(int v) {
            for (int i = 0; i < 4; i++) {
                bytes.write((v >>> (8 * i)) & 0xff);
            }
            return this;
        }

        Program u64(long v) {
            for (int i = 0; i < 8; i++) {
                bytes.write((int) (v >>> (8 * i)) & 0xff);
            }
            return this;
        }

        Program constant(double v) {
            return op(2).f64(v);
        }

        Program noise(OctaveList first, OctaveList second, double factor, double xz, double y) {
            return op(1).u64(first.address).u32(first.count()).u64(second.address)
                    .u32(second.count()).f64(factor).f64(xz).f64(y);
        }

        Program blended(OctaveList min, OctaveList max, OctaveList main, double[] c) {
            op(30).u64(min.address).u64(max.address).u64(main.address);
            for (double v : c) {
                f64(v);
            }
            return this;
        }

        Program input(int slot) {
            return op(29).u32(slot);
        }

        ByteBuffer buffer() {
            byte[] b = bytes.toByteArray();
            ByteBuffer out = ByteBuffer.allocateDirect(b.length).order(ByteOrder.LITTLE_ENDIAN);
            out.put(b);
            out.flip();
            return out;
        }
    }

    static final class Lists {
        final OctaveList first;
        final OctaveList second;
        final OctaveList min;
        final OctaveList max;
        final OctaveList main;
        final double[] config = {684.412, 684.412, 80.0, 160.0, 8.0};

        Lists(long seed) {
            SplittableRandom random = new SplittableRandom(seed);
            first = OctaveList.random(random, 4);
            second = OctaveList.random(random, 3);
            min = OctaveList.random(random, 16);
            max = OctaveList.random(random, 16);
            main = OctaveList.random(random, 8);
        }
    }

    static void onDefaultStack(Check.ThreadTask task) throws InterruptedException {
        Check.onThreads(1, task);
    }

    static double[] filled(int n) {
        double[] out = new double[n];
        Arrays.fill(out, SENTINEL);
        return out;
    }

    static void sameValues(double[] want, double[] got, String what) {
        Check.equal(want.length, got.length, what + " length");
        for (int i = 0; i < want.length; i++) {
            if (Double.isNaN(want[i]) && Double.isNaN(got[i])) {
                continue;
            }
            Check.sameBits(want[i], got[i], what + " [" + i + "]");
        }
    }

    /**
     * Blended noise plus normal noise at scales 1/4 and 1/8 (powers of two, so the grid
     * coordinate base x scale + index x scale is the block position times the scale exactly).
     */
    static Program noiseProgram(Lists l) {
        return new Program().blended(l.min, l.max, l.main, l.config)
                .noise(l.first, l.second, 0.75, 0.25, 0.125).op(3).op(0);
    }

    static double expected(Lists l, int x, int y, int z) {
        return BlendedTests.blended(l.min, l.max, l.main, l.config, x, y, z)
                + ReferenceNoise.normalRunning(l.first, l.second, 0.75, x * 0.25, y * 0.125,
                        z * 0.25);
    }

    static void checkCell(Lists l, int bx, int by, int bz, int w, int h, String what) {
        ByteBuffer p = noiseProgram(l).buffer();
        double[] out = filled(w * w * h + 3);
        Check.isTrue(NativeDensitySampler.evaluate0(p, p.capacity(), bx, by, bz, w, h, out),
                what + " accepted");
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                for (int z = 0; z < w; z++) {
                    int index = ((h - 1 - y) * w + x) * w + z;
                    Check.sameBits(expected(l, bx + x, by + y, bz + z), out[index],
                            what + " sample " + x + "," + y + "," + z);
                }
            }
        }
        for (int i = w * w * h; i < out.length; i++) {
            Check.sameBits(SENTINEL, out[i], what + " beyond the cell");
        }
    }

    public static void testCellsOfBlendedAndNormalNoiseMatchTheJavaNoise() throws Exception {
        onDefaultStack(t -> {
            Lists l = new Lists(11);
            checkCell(l, 16, -8, -32, 4, 8, "4x4x8");
            checkCell(l, -300, 60, 9, 3, 5, "3x3x5");
            checkCell(l, 1000, -64, 7, 32, 1, "32x32x1");
            checkCell(l, -5, -512, 3, 1, 1024, "1x1x1024");
            checkCell(l, 7, 40, -9, 8, 16, "8x8x16");
        });
    }

    public static void testTheAvx2RouteEqualsThePortableRoute() throws Exception {
        onDefaultStack(t -> {
            Lists l = new Lists(12);
            SplittableRandom random = new SplittableRandom(12);
            ByteBuffer unused = ByteBuffer.allocateDirect(8 * 128).order(ByteOrder.LITTLE_ENDIAN);
            Program[] programs = {
                noiseProgram(l),
                // A range choice on the noise: both branches where the lanes disagree.
                rangeProgram(l),
                // +infinity in an executed literal: the AVX2 route hands the cell to the portable
                // evaluation; min(noise, +inf) is the noise itself.
                new Program().noise(l.first, l.second, 0.75, 0.25, 0.125)
                        .constant(Double.POSITIVE_INFINITY).op(12).op(0),
            };
            for (int round = 0; round < 20; round++) {
                int x = random.nextInt(-100000, 100000);
                int y = random.nextInt(-64, 320);
                int z = random.nextInt(-100000, 100000);
                for (int k = 0; k < programs.length; k++) {
                    ByteBuffer p = programs[k].buffer();
                    double[] avx2 = filled(128);
                    double[] portable = filled(128);
                    Check.isTrue(NativeDensitySampler.evaluate0(p, p.capacity(), x, y, z, 4, 8, avx2),
                            "evaluate0");
                    Check.isTrue(NativeDensitySampler.evaluateWithInputs0(p, p.capacity(), unused, 1,
                            x, y, z, 4, 8, portable), "evaluateWithInputs0");
                    sameValues(portable, avx2, "program " + k);
                }
                ByteBuffer rerun = programs[2].buffer();
                double[] got = filled(128);
                Check.isTrue(NativeDensitySampler.evaluate0(rerun, rerun.capacity(), x, y, z, 4, 8,
                        got), "rerun");
                for (int yy = 0; yy < 8; yy++) {
                    for (int xx = 0; xx < 4; xx++) {
                        for (int zz = 0; zz < 4; zz++) {
                            double want = ReferenceNoise.normalRunning(l.first, l.second, 0.75,
                                    (x + xx) * 0.25, (y + yy) * 0.125, (z + zz) * 0.25);
                            Check.sameBits(want, got[((7 - yy) * 4 + xx) * 4 + zz], "rerun value");
                        }
                    }
                }
            }
        });
    }

    static Program rangeProgram(Lists l) {
        Program p = new Program().noise(l.first, l.second, 1.0, 0.25, 0.125);
        // op_range_begin min max outside end; in-range: constant 1; out-of-range: noise again.
        int begin = 49;
        int outside = begin + 25 + 9 + 1;
        int end = outside + 49 + 1;
        p.op(16).f64(-0.05).f64(0.05).u32(outside).u32(end);
        p.constant(1.0).op(17);
        p.noise(l.first, l.second, 2.0, 0.25, 0.0).op(18);
        return p.op(0);
    }

    public static void testRejectedRequestsLeaveTheOutputUntouched() throws Exception {
        onDefaultStack(t -> {
            Lists l = new Lists(13);
            ByteBuffer p = noiseProgram(l).buffer();
            ByteBuffer heap = ByteBuffer.allocate(p.capacity());
            int n = p.capacity();
            Object[][] cases = {
                {"width 0", p, n, 0, 8, 128},
                {"width 33", p, n, 33, 1, 2000},
                {"height 1025", p, n, 1, 1025, 2000},
                {"2048 samples", p, n, 32, 2, 2048},
                {"length 0", p, 0, 4, 8, 128},
                {"length beyond the buffer", p, n + 1, 4, 8, 128},
                {"heap buffer", heap, n, 4, 8, 128},
                {"short output", p, n, 4, 8, 127},
                {"program fails", new Program().constant(1.0).constant(2.0).buffer(), 18, 4, 8, 128},
            };
            for (Object[] c : cases) {
                ByteBuffer b = (ByteBuffer) c[1];
                double[] out = filled((Integer) c[5]);
                Check.isTrue(!NativeDensitySampler.evaluate0(b, (Integer) c[2], 0, 0, 0,
                        (Integer) c[3], (Integer) c[4], out), c[0] + " refused");
                for (double v : out) {
                    Check.sameBits(SENTINEL, v, c[0] + " untouched");
                }
            }
            double[] out = filled(128);
            Check.isTrue(!NativeDensitySampler.evaluate0(null, n, 0, 0, 0, 4, 8, out), "null program");
            Check.isTrue(!NativeDensitySampler.evaluateWithInputs0(p, n, null, 1, 0, 0, 0, 4, 8, out),
                    "null inputs");
            Check.isTrue(!NativeDensitySampler.evaluateWithInputs0(p, n,
                    ByteBuffer.allocateDirect(8 * 127), 1, 0, 0, 0, 4, 8, out), "short inputs");
            Check.isTrue(!NativeDensitySampler.evaluateWithInputs0(p, n, null, -1, 0, 0, 0, 4, 8, out),
                    "negative input count");
            ByteBuffer reads = new Program().input(1).op(0).buffer();
            Check.isTrue(!NativeDensitySampler.evaluateWithInputs0(reads, reads.capacity(),
                    ByteBuffer.allocateDirect(8 * 128), 1, 0, 0, 0, 4, 8, out), "channel 1 of 1");
            for (double v : out) {
                Check.sameBits(SENTINEL, v, "untouched");
            }
        });
    }

    public static void testChannelsAreReadInCellOutputOrder() throws Exception {
        onDefaultStack(t -> {
            ByteBuffer p = new Program().input(1).input(0).op(3).op(0).buffer();
            int[][] shapes = {{4, 8}, {3, 5}, {32, 1}};
            for (int[] s : shapes) {
                int total = s[0] * s[0] * s[1];
                ByteBuffer in = ByteBuffer.allocateDirect(8 * 2 * total).order(ByteOrder.LITTLE_ENDIAN);
                for (int i = 0; i < 2 * total; i++) {
                    in.putDouble(8 * i, i * 0.5);
                }
                double[] out = filled(total);
                Check.isTrue(NativeDensitySampler.evaluateWithInputs0(p, p.capacity(), in, 2, 0, 0,
                        0, s[0], s[1], out), "accepted");
                for (int i = 0; i < total; i++) {
                    Check.sameBits((total + i) * 0.5 + i * 0.5, out[i], "sample " + i);
                }
            }
        });
    }

    public static void testConcurrentCallsGiveTheValuesOfALoneCall() throws Exception {
        Lists l = new Lists(14);
        int[][] shapes = {{4, 8}, {32, 1}, {3, 5}, {1, 1024}};
        double[][] alone = new double[shapes.length][];
        onDefaultStack(t -> {
            for (int k = 0; k < shapes.length; k++) {
                ByteBuffer p = noiseProgram(l).buffer();
                alone[k] = filled(shapes[k][0] * shapes[k][0] * shapes[k][1]);
                Check.isTrue(NativeDensitySampler.evaluate0(p, p.capacity(), 9, -4, 2, shapes[k][0],
                        shapes[k][1], alone[k]), "alone");
            }
        });
        Check.onThreads(6, t -> {
            ByteBuffer p = noiseProgram(l).buffer();
            for (int round = 0; round < 8; round++) {
                int k = (round + t) % shapes.length;
                double[] out = filled(alone[k].length);
                Check.isTrue(NativeDensitySampler.evaluate0(p, p.capacity(), 9, -4, 2, shapes[k][0],
                        shapes[k][1], out), "thread " + t);
                sameValues(alone[k], out, "thread " + t + " shape " + k);
            }
        });
    }
}
