package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * preliminarySurfaceLevel0 on a real JVM: levels of programs whose answer follows from their
 * definition, the HeightSlide shape against a Java evaluation of its formula, rejections, and
 * calls from several default-stack threads at once.
 */
public final class DensityTests {
    private DensityTests() {}

    /** A little-endian program buffer, filled instruction by instruction. */
    static final class Program {
        final ByteBuffer bytes = ByteBuffer.allocateDirect(4096).order(ByteOrder.LITTLE_ENDIAN);

        int size() {
            return bytes.position();
        }

        Program constant(double v) {
            bytes.put((byte) 2).putDouble(v);
            return this;
        }

        Program op(int code) {
            bytes.put((byte) code);
            return this;
        }

        Program gradient(int fromY, int toY, double from, double to) {
            bytes.put((byte) 21).putInt(fromY).putInt(toY).putDouble(from).putDouble(to);
            return this;
        }

        Program guard(int kind, int end) {
            bytes.put((byte) 19).put((byte) kind).putDouble(0.0).putInt(end);
            return this;
        }

        Program call(int slot, int entry) {
            bytes.put((byte) 32).putInt(slot).putInt(entry);
            return this;
        }

        Program clamp(double min, double max) {
            bytes.put((byte) 5).putDouble(min).putDouble(max);
            return this;
        }

        Program noise(OctaveList a, OctaveList b, double factor, double xz, double y) {
            bytes.put((byte) 1).putLong(a.address).putInt(a.count()).putLong(b.address)
                    .putInt(b.count()).putDouble(factor).putDouble(xz).putDouble(y);
            return this;
        }
    }

    static int level(Program p, ByteBuffer inputs, int inputCount, int cacheCount, int x, int z,
            int minY, int maxY, int step) {
        return NativeDensitySampler.preliminarySurfaceLevel0(p.bytes, p.size(), inputs,
                inputCount, cacheCount, x, z, minY, maxY, step);
    }

    static double gradient(double y, double fromY, double toY, double from, double to) {
        double t = (y - fromY) / (toY - fromY);
        return t < 0 ? from : t > 1 ? to : (to - from) * t + from;
    }

    public static void testGradientPrograms() throws Exception {
        Check.onThreads(1, t -> {
            SplittableRandom random = new SplittableRandom(3);
            for (int i = 0; i < 200; i++) {
                int fromY = random.nextInt(-100, 300);
                int toY = fromY + random.nextInt(1, 200);
                double from = random.nextDouble(-1, 2);
                double to = random.nextDouble(-1, 2);
                Program p = new Program().gradient(fromY, toY, from, to).op(0);
                int minY = random.nextInt(-128, 200);
                int maxY = minY + random.nextInt(0, 300);
                int step = random.nextInt(1, 9);
                int expected = Integer.MAX_VALUE;
                for (long y = maxY; y >= minY; y -= step) {
                    if (gradient(y, fromY, toY, from, to) > 0.390625) {
                        expected = (int) y;
                        break;
                    }
                }
                Check.equal(expected, level(p, null, 0, 0, 1, 2, minY, maxY, step), "level " + i);
            }
        });
    }

    // The HeightSlide shape: bottom * (top * (clamp(qn((row2 + c0) * c1) * p0 + p1, p2, p3) + p4)
    // + p5 + p6) + p7, with guards that skip the products by +0.
    static Program heightSlide(int[][] rows, double[][] values, double[] p, double c0, double c1) {
        Program s = new Program();
        s.gradient(rows[0][0], rows[0][1], values[0][0], values[0][1]).guard(1, 207);
        s.gradient(rows[1][0], rows[1][1], values[1][0], values[1][1]).guard(1, 186);
        s.gradient(rows[2][0], rows[2][1], values[2][0], values[2][1]).call(0, 218).op(3);
        s.guard(1, 137).call(1, 228).op(20).op(10).constant(p[0]).op(4).constant(p[1]).op(3);
        s.clamp(p[2], p[3]).constant(p[4]).op(3).op(20).constant(p[5]).op(3).constant(p[6]).op(3);
        s.op(20).constant(p[7]).op(3).op(0);
        Check.equal(218, s.size(), "shape length");
        s.constant(c0).op(33).constant(c1).op(33);
        return s;
    }

    static double slideValue(int[][] rows, double[][] values, double[] p, double c0, double c1,
            double y) {
        double bottom = gradient(y, rows[0][0], rows[0][1], values[0][0], values[0][1]);
        if (bottom == 0) {
            return 0.0 + p[7];
        }
        double top = gradient(y, rows[1][0], rows[1][1], values[1][0], values[1][1]);
        if (top == 0) {
            return bottom * ((0.0 + p[5]) + p[6]) + p[7];
        }
        double terrain = gradient(y, rows[2][0], rows[2][1], values[2][0], values[2][1]) + c0;
        double m = terrain == 0 ? 0.0 : terrain * c1;
        double q = (m <= 0 ? m * 0.25 : m) * p[0] + p[1];
        double c = p[2] > q ? p[2] : Double.isNaN(q) ? q : Double.isNaN(p[3]) ? p[3] : Math.min(q, p[3]);
        return bottom * ((top * (c + p[4]) + p[5]) + p[6]) + p[7];
    }

    public static void testHeightSlidePrograms() throws Exception {
        Check.onThreads(1, t -> {
            SplittableRandom random = new SplittableRandom(4);
            for (int i = 0; i < 300; i++) {
                int[][] rows = new int[3][2];
                double[][] values = new double[3][2];
                for (int r = 0; r < 3; r++) {
                    rows[r][0] = random.nextInt(-64, 200);
                    rows[r][1] = rows[r][0] + random.nextInt(1, 200) * (random.nextBoolean() ? 1 : -1);
                    values[r][0] = random.nextInt(4) == 0 ? 0.0 : random.nextDouble(-2, 2);
                    values[r][1] = random.nextInt(4) == 0 ? 0.0 : random.nextDouble(-2, 2);
                }
                double[] p = new double[8];
                for (int k = 0; k < 8; k++) {
                    p[k] = random.nextDouble(-2, 2);
                }
                if (p[2] > p[3]) {
                    double swap = p[2];
                    p[2] = p[3];
                    p[3] = swap;
                }
                double c0 = random.nextDouble(-1, 1);
                double c1 = random.nextDouble(-3, 3);
                Program s = heightSlide(rows, values, p, c0, c1);
                int maxY = random.nextInt(-64, 320);
                int minY = maxY - random.nextInt(0, 384);
                int expected = Integer.MAX_VALUE;
                // The subroutines are constants, so the memo changes nothing.
                for (long y = maxY; y >= minY; y--) {
                    if (slideValue(rows, values, p, c0, c1, y) > 0.390625) {
                        expected = (int) y;
                        break;
                    }
                }
                Check.equal(expected, level(s, null, 0, 2, 9, -9, minY, maxY, 1), "slide " + i);
                // Without memo slots the shape is interpreted, and fails where a call is reached.
                int interpreted = level(s, null, 0, 0, 9, -9, minY, maxY, 1);
                Check.isTrue(interpreted == Integer.MIN_VALUE || interpreted == expected,
                        "slide " + i + " without slots");
            }
        });
    }

    public static void testInputsAndRejections() throws Exception {
        Check.onThreads(1, t -> {
            // [optional input 0 -> fallback 0.0][end]
            Program p = new Program();
            p.bytes.put((byte) 34).putInt(0).putInt(18);
            p.constant(0.0).op(0);
            ByteBuffer inputs = ByteBuffer.allocateDirect(16).order(ByteOrder.LITTLE_ENDIAN);
            inputs.putDouble(0, 1.0).putDouble(8, 1.0);
            Check.equal(50, level(p, inputs, 1, 0, 0, 0, 0, 50, 1), "present input");
            inputs.putDouble(8, 0.5);
            Check.equal(Integer.MAX_VALUE, level(p, inputs, 1, 0, 0, 0, 0, 50, 1), "absent input");
            int min = Integer.MIN_VALUE;
            Check.equal(min, level(p, inputs, 2, 0, 0, 0, 0, 50, 1), "input buffer too small");
            Check.equal(min, level(p, ByteBuffer.allocate(16), 1, 0, 0, 0, 0, 50, 1), "heap inputs");
            Check.equal(min, level(p, null, 1, 0, 0, 0, 0, 50, 1), "null inputs");
            Check.equal(min, level(p, inputs, -1, 0, 0, 0, 0, 50, 1), "negative input count");
            Check.equal(min, level(p, inputs, 1, 1025, 0, 0, 0, 50, 1), "cache count");
            Check.equal(min, level(p, inputs, 1, -1, 0, 0, 0, 50, 1), "negative cache count");
            Check.equal(min, level(p, inputs, 1, 0, 0, 0, 0, 50, 0), "step 0");
            Check.equal(min, level(p, inputs, 1, 0, 0, 0, 51, 50, 1), "max below min");
            Check.equal(min, level(p, inputs, 1, 0, 0, 0, 0, 65537, 1), "span");
            Check.equal(min, level(p, inputs, 1, 0, 0, 0, Integer.MIN_VALUE, 0, 1), "min_y");
            Check.equal(min, NativeDensitySampler.preliminarySurfaceLevel0(null, 10, inputs, 1, 0,
                    0, 0, 0, 50, 1), "null program");
            Check.equal(min, NativeDensitySampler.preliminarySurfaceLevel0(p.bytes, 4097, inputs, 1,
                    0, 0, 0, 0, 50, 1), "program beyond its buffer");
            Check.equal(min, NativeDensitySampler.preliminarySurfaceLevel0(ByteBuffer.allocate(64),
                    18, inputs, 1, 0, 0, 0, 0, 50, 1), "heap program");
            Check.equal(min, NativeDensitySampler.preliminarySurfaceLevel0(p.bytes, 0, inputs, 1,
                    0, 0, 0, 0, 50, 1), "program length 0");
            Check.equal(min, NativeDensitySampler.preliminarySurfaceLevel0(p.bytes, 17, inputs, 1,
                    0, 0, 0, 0, 50, 1), "failing program");
        });
    }

    public static void testThreadsAgree() throws Exception {
        SplittableRandom random = new SplittableRandom(5);
        OctaveList a = OctaveList.random(random, 6);
        OctaveList b = OctaveList.random(random, 6);
        // Noise above a falling gradient: a level near the top of each column.
        Program p = new Program().noise(a, b, 0.5, 0.01, 0.02).gradient(0, 256, 1.0, -1.0).op(3).op(0);
        int[] expected = new int[64];
        Check.onThreads(1, t -> {
            for (int c = 0; c < expected.length; c++) {
                expected[c] = level(p, null, 0, 0, c * 17, -c * 5, -64, 320, 1);
            }
        });
        Check.onThreads(4, t -> {
            for (int round = 0; round < 3; round++) {
                for (int c = 0; c < expected.length; c++) {
                    int column = (c + t * 11 + round) % expected.length;
                    Check.equal(expected[column],
                            level(p, null, 0, 0, column * 17, -column * 5, -64, 320, 1),
                            "column " + column + " on thread " + t);
                }
            }
        });
        int levels = 0;
        for (int e : expected) {
            levels += (e != Integer.MAX_VALUE && e != Integer.MIN_VALUE) ? 1 : 0;
        }
        Check.isTrue(levels > 32, "most columns have a level");
    }
}
