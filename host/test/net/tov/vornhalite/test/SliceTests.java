package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.BlendedNativeSampler;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * Density slices and lattices on a real JVM, every native call on a thread of the default stack
 * size: a slice of blended noise against the blended grid entry point, the columns of a 16 x 16 x 5
 * lattice (blended noise, grid noise at exact coordinates, a gradient and an input channel)
 * against slices at the same points, several threads against one, and rejected requests that
 * leave the array untouched.
 */
public final class SliceTests {
    private SliceTests() {}

    private static final double SENTINEL = -2.25;
    private static final double[] CONFIG = {684.412 * 0.25, 684.412 * 0.125, 80.0, 160.0, 8.0};

    private static final OctaveList MIN;
    private static final OctaveList MAX;
    private static final OctaveList MAIN;
    private static final OctaveList FIRST;
    private static final OctaveList SECOND;

    static {
        SplittableRandom r = new SplittableRandom(0x511ce5L);
        MIN = OctaveList.random(r, 16);
        MAX = OctaveList.random(r, 16);
        MAIN = OctaveList.random(r, 8);
        FIRST = OctaveList.random(r, 4);
        SECOND = OctaveList.random(r, 3);
    }

    /** A density program written opcode by opcode into a direct buffer. */
    private static final class Program {
        final ByteBuffer bytes = ByteBuffer.allocateDirect(4096).order(ByteOrder.LITTLE_ENDIAN);

        Program blended() {
            bytes.put((byte) 30).putLong(MIN.address).putLong(MAX.address).putLong(MAIN.address);
            for (double c : CONFIG) {
                bytes.putDouble(c);
            }
            return this;
        }

        Program noise(double xzScale, double yScale) {
            bytes.put((byte) 1).putLong(FIRST.address).putInt(FIRST.count()).putLong(SECOND.address)
                    .putInt(SECOND.count()).putDouble(0.9).putDouble(xzScale).putDouble(yScale);
            return this;
        }

        Program gradient(int fromY, int toY, double from, double to) {
            bytes.put((byte) 21).putInt(fromY).putInt(toY).putDouble(from).putDouble(to);
            return this;
        }

        Program input(int slot) {
            bytes.put((byte) 29).putInt(slot);
            return this;
        }

        Program op(int code) {
            bytes.put((byte) code);
            return this;
        }

        int length() {
            return bytes.position();
        }
    }

    private static Program terrainLike() {
        return new Program().blended().noise(0.25, 0.125).op(3).gradient(-64, 320, 1.5, -1.5).op(4)
                .input(0).op(3).op(0);
    }

    private static ByteBuffer doubles(double[] values) {
        ByteBuffer b = ByteBuffer.allocateDirect(8 * values.length).order(ByteOrder.nativeOrder());
        b.asDoubleBuffer().put(values);
        return b;
    }

    private static double[] filled(int n) {
        double[] a = new double[n];
        Arrays.fill(a, SENTINEL);
        return a;
    }

    private static void untouched(double[] a, int from, String what) {
        for (int i = from; i < a.length; i++) {
            Check.sameBits(SENTINEL, a[i], what + " element " + i);
        }
    }

    private static double[] slice(Program p, double[] inputs, int x, int y, int z, int step, int count) {
        double[] out = filled(count + 3);
        ByteBuffer in = inputs == null ? null : doubles(inputs);
        Check.isTrue(NativeDensitySampler.evaluateSlice0(p.bytes, p.length(), in, inputs == null ? 0 : 1,
                x, y, z, step, count, out), "slice accepted");
        untouched(out, count, "past the slice");
        return Arrays.copyOf(out, count);
    }

    private static double[] lattice(Program p, double[] inputs, int x, int y, int z, int stepXz,
            int stepY, int width, int height) {
        int count = width * width * height;
        double[] out = filled(count + 3);
        ByteBuffer in = inputs == null ? null : doubles(inputs);
        Check.isTrue(NativeDensitySampler.evaluateLattice0(p.bytes, p.length(), in,
                inputs == null ? 0 : 1, x, y, z, stepXz, stepY, width, height, out), "lattice accepted");
        untouched(out, count, "past the lattice");
        return Arrays.copyOf(out, count);
    }

    public static void testSliceOfBlendedNoiseEqualsTheBlendedGrid() throws InterruptedException {
        Check.onThreads(1, t -> {
            Program p = new Program().blended().op(0);
            int[][] columns = {{3, -64, 7, 1}, {-30000, 40, 12345, 3}, {100, -200, -100, 1}};
            for (int[] c : columns) {
                for (int count : new int[] {1, 64, 65, 256}) {
                    double[] s = slice(p, null, c[0], c[1], c[2], c[3], count);
                    double[] g = new double[count];
                    Check.isTrue(BlendedNativeSampler.sampleGrid0(MIN.address, MAX.address, MAIN.address,
                            CONFIG[0], CONFIG[1], CONFIG[2], CONFIG[3], CONFIG[4], c[0], c[1], c[2], 1,
                            c[3], 1, 1, count, 1, g), "grid accepted");
                    Check.sameBits(g, s, "slice of " + count + " at " + Arrays.toString(c));
                }
            }
        });
    }

    public static void testLatticeColumnsEqualSlicesAtTheirPoints() throws InterruptedException {
        Check.onThreads(1, t -> {
            SplittableRandom r = new SplittableRandom(5);
            Program p = terrainLike();
            int width = 16;
            int height = 5;
            int n = width * width * height;
            double[] inputs = new double[n];
            for (int i = 0; i < n; i++) {
                inputs[i] = r.nextDouble(-1.0, 1.0);
            }
            int x = -4000;
            int y = -64;
            int z = 1234;
            double[] all = lattice(p, inputs, x, y, z, 4, 8, width, height);
            for (int xi = 0; xi < width; xi++) {
                for (int zi = 0; zi < width; zi++) {
                    int column = (xi * width + zi) * height;
                    double[] in = Arrays.copyOfRange(inputs, column, column + height);
                    double[] s = slice(p, in, x + 4 * xi, y, z + 4 * zi, 8, height);
                    Check.sameBits(s, Arrays.copyOfRange(all, column, column + height),
                            "column " + xi + "," + zi);
                }
            }
            // A lattice of width 1 is the slice.
            double[] in = Arrays.copyOf(inputs, 256);
            Check.sameBits(slice(p, in, x, y, z, 3, 256), lattice(p, in, x, y, z, 7, 3, 1, 256),
                    "width 1");
        });
    }

    public static void testThreadsEqualOneThread() throws InterruptedException {
        Program p = terrainLike();
        double[] inputs = new double[1280];
        for (int i = 0; i < inputs.length; i++) {
            inputs[i] = Math.sin(i);
        }
        double[][] expected = new double[2][];
        Check.onThreads(1, t -> {
            expected[0] = slice(p, Arrays.copyOf(inputs, 256), 77, -64, -99, 1, 256);
            expected[1] = lattice(p, inputs, 77, -64, -99, 4, 8, 16, 5);
        });
        Check.onThreads(6, t -> {
            for (int round = 0; round < 20; round++) {
                if ((round + t) % 2 == 0) {
                    Check.sameBits(expected[0], slice(p, Arrays.copyOf(inputs, 256), 77, -64, -99, 1, 256),
                            "slice on thread " + t);
                } else {
                    Check.sameBits(expected[1], lattice(p, inputs, 77, -64, -99, 4, 8, 16, 5),
                            "lattice on thread " + t);
                }
            }
        });
    }

    public static void testRejectedRequestsLeaveTheArrayUntouched() throws InterruptedException {
        Check.onThreads(1, t -> {
            Program p = terrainLike();
            ByteBuffer in = doubles(new double[1280 * 2]);
            ByteBuffer heap = ByteBuffer.allocate(64);
            double[] out = filled(1290);
            int len = p.length();
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, in, 1, 0, 0, 0, 1, 257, out), "count 257");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, in, 1, 0, 0, 0, 0, 8, out), "step 0");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, in, 129, 0, 0, 0, 1, 8, out), "129 channels");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, in, 1, 0,
                    Integer.MAX_VALUE - 254, 0, 1, 256, out), "last y");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(heap, len, in, 1, 0, 0, 0, 1, 8, out), "heap program");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, heap, 1, 0, 0, 0, 1, 8, out), "heap inputs");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, null, 1, 0, 0, 0, 1, 8, out), "no inputs");
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(p.bytes, len, in, 1, 0, 0, 0, 1, 8, new double[7]), "short");
            Check.isTrue(!NativeDensitySampler.evaluateLattice0(p.bytes, len, in, 1, 0, 0, 0, 1, 1, 16, 6, out), "16x16x6");
            Check.isTrue(!NativeDensitySampler.evaluateLattice0(p.bytes, len, in, 1, Integer.MAX_VALUE - 29, 0, 0,
                    2, 1, 16, 5, out), "last x");
            Check.isTrue(!NativeDensitySampler.evaluateLattice0(p.bytes, len, in, 1, 0, 0, 0, 0, 1, 4, 4, out), "step 0");
            Check.isTrue(!NativeDensitySampler.evaluateLattice0(p.bytes, len, in, 1, 0, 0, 0, 1, 1, 17, 1, out), "width 17");
            // A program op_interpolated: refused by the evaluation.
            Program bad = new Program().op(15);
            for (int i = 0; i < 8; i++) {
                bad.bytes.putDouble(i);
            }
            bad.op(0);
            Check.isTrue(!NativeDensitySampler.evaluateSlice0(bad.bytes, bad.length(), null, 0, 0, 0, 0, 1, 8, out), "interpolated");
            Check.isTrue(!NativeDensitySampler.evaluateLattice0(bad.bytes, bad.length(), null, 0, 0, 0, 0, 1, 1, 2, 2, out),
                    "interpolated lattice");
            untouched(out, 0, "after rejections");
        });
    }
}
