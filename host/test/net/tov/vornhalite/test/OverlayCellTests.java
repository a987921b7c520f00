package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.Arrays;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeDensitySampler;

/**
 * Overlay programs (the terrain prefix, a transformed noodle, a capped corner set, a guarded
 * height term and a last value from an input channel or a literal) through evaluate0 and
 * evaluateWithInputs0 on default-stack threads: the values the program's bytes describe, computed
 * here in plain Java, whatever base x and z, for cells the overlay kernel takes and for cells it
 * declines (a height spline that is not flat over the cell), interleaved with fused terrain cells.
 */
public final class OverlayCellTests {
    private OverlayCellTests() {}

    static final double SENTINEL = -8.125e55;

    /** Operands of one overlay program. */
    static final class Overlay {
        ShapedPrograms.Terrain prefix = new ShapedPrograms.Terrain();
        double addBefore, scale = 1.0, addAfter, cap = 1.0;
        double[] extra = new double[8];
        double left = 1.0, threshold;
        boolean guardTaken;
        int fromY = -64, toY = 320;
        double from = 1.5, to = -1.5, shift;
        float lowKnot = -0.5f, highKnot = 0.5f;
        double lowChild = 0.25, highChild = 0.75;
        double multiplier = 1.0;
        boolean inputForm;
        int slot;
        double last;
    }

    static int corners(ByteBuffer b, int at, double[] c) {
        b.put(at, (byte) 15);
        for (int i = 0; i < 8; i++) {
            b.putDouble(at + 1 + 8 * i, c[i]);
        }
        return at + 65;
    }

    static int constant(ByteBuffer b, int at, double v) {
        b.put(at, (byte) 2);
        b.putDouble(at + 1, v);
        return at + 9;
    }

    /** The program bytes: the prefix of the fused terrain program, then the overlay tail. */
    static ByteBuffer program(Overlay o) {
        ByteBuffer fused = ShapedPrograms.terrain(o.prefix);
        ByteBuffer b = ByteBuffer.allocate(1024).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < 376; i++) {
            b.put(i, fused.get(i));
        }
        int at = constant(b, 376, o.addBefore);
        b.put(at++, (byte) 3);
        at = constant(b, at, o.scale);
        b.put(at++, (byte) 4);
        at = constant(b, at, o.addAfter);
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 12);
        at = constant(b, at, o.cap);
        at = corners(b, at, o.extra);
        b.put(at++, (byte) 12);
        at = constant(b, at, o.left);
        b.put(at++, (byte) 19);
        b.put(at++, (byte) 2);
        b.putDouble(at, o.guardTaken ? o.left + 1.0 : o.threshold);
        int endAt = at + 8;
        at += 12;
        // y gradient + shift, then a two-knot spline with flat edges and literal children, min.
        b.put(at++, (byte) 21);
        b.putInt(at, o.fromY);
        b.putInt(at + 4, o.toY);
        b.putDouble(at + 8, o.from);
        b.putDouble(at + 16, o.to);
        at += 24;
        at = constant(b, at, o.shift);
        at = constant(b, at, 1.0);
        b.put(at++, (byte) 4);
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 25);
        b.putInt(at, 2);
        b.putFloat(at + 4, o.lowKnot);
        b.putFloat(at + 8, 0.0f);
        b.putFloat(at + 12, o.highKnot);
        b.putFloat(at + 16, 0.0f);
        at += 20;
        for (int j = 0; j < 2; j++) {
            b.put(at, (byte) 26);
            b.putInt(at + 1, j);
            b.putInt(at + 5, at + 19);
            constant(b, at + 9, j == 0 ? o.lowChild : o.highChild);
            b.put(at + 18, (byte) 27);
            at += 19;
        }
        b.put(at++, (byte) 28);
        b.put(at++, (byte) 12);
        b.putInt(endAt, at);
        at = constant(b, at, o.multiplier);
        b.put(at++, (byte) 4);
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 3);
        if (o.inputForm) {
            b.put(at, (byte) 29);
            b.putInt(at + 1, o.slot);
            at += 5;
        } else {
            at = constant(b, at, o.last);
        }
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 0);
        ByteBuffer out = ByteBuffer.allocateDirect(at).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < at; i++) {
            out.put(i, b.get(i));
        }
        return out;
    }

    // ---- the values from the definition ----

    static double lerp(double a, double b, double t) {
        return a + (b - a) * t;
    }

    static double interp(double[] c, double fx, double fy, double fz) {
        double[] p = new double[4];
        for (int j = 0; j < 4; j++) {
            p[j] = lerp(c[j], c[j + 4], fy);
        }
        return lerp(lerp(p[0], p[2], fx), lerp(p[1], p[3], fx), fz);
    }

    /** op_min of finite values: -0 when either zero is -0 (Math.min's rule). */
    static double min(double a, double b) {
        return Math.min(a, b);
    }

    static double squeeze(double v) {
        double c = v < -1.0 ? -1.0 : Math.min(v, 1.0);
        return ((c * c) * c) / -24.0 + c * 0.5;
    }

    /** The spline value of the cell's rows, or NaN when the rows' coordinates are not all beyond one edge. */
    static double flatHeight(Overlay o, int baseY) {
        if (o.guardTaken) {
            return o.left;
        }
        boolean below = true;
        boolean above = true;
        for (int dy = 0; dy < 8; dy++) {
            double t = ((double) baseY + dy - o.fromY) / ((double) o.toY - o.fromY);
            double g = t < 0.0 ? o.from : t > 1.0 ? o.to : (o.to - o.from) * t + o.from;
            float c = (float) (g + o.shift * 1.0);
            below &= c < o.lowKnot;
            above &= c >= o.highKnot;
        }
        if (!below && !above) {
            return Double.NaN;
        }
        return min(o.left, (double) (float) (below ? o.lowChild : o.highChild));
    }

    /** The 128 values in cell output order; null when the height term is not flat over the cell. */
    static double[] expected(Overlay o, int baseY, double[] channel) {
        double h = flatHeight(o, baseY);
        if (Double.isNaN(h)) {
            return null;
        }
        ShapedPrograms.Terrain t = o.prefix;
        double term = h * o.multiplier;
        double[] out = new double[128];
        for (int y = 0; y < 8; y++) {
            for (int x = 0; x < 4; x++) {
                for (int z = 0; z < 4; z++) {
                    double fx = x / 4.0, fy = y / 8.0, fz = z / 4.0;
                    double terrain = squeeze(interp(t.terrainCorners, fx, fy, fz) * t.terrainScale);
                    double choice = interp(t.choiceCorners, fx, fy, fz);
                    double noodle;
                    if (t.minimum <= choice && choice < t.maximum) {
                        noodle = t.insideValue;
                    } else {
                        double ridge = Math.max(Math.abs(interp(t.ridgeA, fx, fy, fz)),
                                Math.abs(interp(t.ridgeB, fx, fy, fz)));
                        noodle = interp(t.thicknessCorners, fx, fy, fz) + ridge * t.ridgeScale;
                    }
                    double base = min(terrain, ((noodle + o.addBefore) * o.scale) + o.addAfter);
                    double capped = min(o.cap, interp(o.extra, fx, fy, fz));
                    int i = ((7 - y) * 4 + x) * 4 + z;
                    double last = o.inputForm ? channel[i] : o.last;
                    out[i] = (base + (capped + term)) + last;
                }
            }
        }
        return out;
    }

    // ---- realistic operands ----

    static double[] field(SplittableRandom r, double offset, double amplitude) {
        double[] c = new double[8];
        double gx = r.nextDouble(-1, 1) * amplitude, gz = r.nextDouble(-1, 1) * amplitude;
        for (int y = 0; y < 2; y++) {
            for (int x = 0; x < 2; x++) {
                for (int z = 0; z < 2; z++) {
                    c[y * 4 + x * 2 + z] = offset - y * 0.125 + gx * x + gz * z
                            + r.nextDouble(-0.02, 0.02);
                }
            }
        }
        return c;
    }

    static Overlay random(SplittableRandom r, int baseY) {
        Overlay o = new Overlay();
        ShapedPrograms.Terrain t = o.prefix;
        t.terrainCorners = field(r, 1.5 - (baseY + 64) / 64.0, 0.3);
        t.terrainScale = r.nextDouble(0.5, 3.0);
        t.choiceCorners = field(r, r.nextDouble(-0.5, 0.5), 0.4);
        double pick = r.nextDouble();
        t.insideValue = pick < 0.3 ? 64.0 : pick < 0.5 ? 0.5 : r.nextDouble(-1, 1);
        t.thicknessCorners = field(r, r.nextDouble(-0.1, 0.1), 0.05);
        t.ridgeA = field(r, r.nextDouble(-2, 2), 0.2);
        t.ridgeB = field(r, r.nextDouble(-0.3, 0.3), 0.2);
        t.ridgeScale = r.nextDouble(0.5, 2.0);
        t.minimum = r.nextDouble(-0.3, 0.0);
        t.maximum = t.minimum + r.nextDouble(0.05, 0.5);
        o.addBefore = r.nextDouble(-0.1, 0.1);
        o.scale = r.nextDouble() < 0.85 ? r.nextDouble(0.5, 2.0) : -r.nextDouble(0.5, 1.5);
        o.addAfter = r.nextDouble(-0.1, 0.3);
        o.cap = r.nextDouble() < 0.5 ? r.nextDouble(0.4, 1.4) : 64.0;
        o.extra = field(r, r.nextDouble(0.5, 2.5), 0.3);
        o.left = r.nextDouble() < 0.5 ? 1.0 : r.nextDouble(0.2, 1.2);
        o.guardTaken = r.nextDouble() < 0.25;
        o.threshold = r.nextDouble(-1.0, 0.0);
        o.fromY = -64 + 8 * r.nextInt(48);
        o.toY = o.fromY + 8 + 8 * r.nextInt(6);
        o.from = r.nextDouble(1.0, 2.0);
        o.to = -r.nextDouble(1.0, 2.0);
        o.shift = r.nextDouble(-0.2, 0.2);
        o.lowKnot = (float) r.nextDouble(-0.9, 0.0);
        o.highKnot = (float) r.nextDouble(0.0, 0.9);
        o.lowChild = r.nextDouble(-0.5, 1.0);
        o.highChild = r.nextDouble(-0.5, 1.0);
        o.multiplier = r.nextDouble(0.5, 2.0);
        o.inputForm = r.nextDouble() < 0.4;
        o.slot = r.nextInt(3);
        o.last = r.nextDouble(-0.5, 0.5);
        return o;
    }

    static double[] filled(int n) {
        double[] out = new double[n];
        Arrays.fill(out, SENTINEL);
        return out;
    }

    /** The three input channels of 128 values each, drawn uniformly from [-1, 1). */
    static double[] randomChannels(SplittableRandom r) {
        double[] channels = new double[3 * 128];
        for (int i = 0; i < channels.length; i++) {
            channels[i] = r.nextDouble(-1, 1);
        }
        return channels;
    }

    static ByteBuffer inputs(double[] values) {
        ByteBuffer b = ByteBuffer.allocateDirect(8 * values.length).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < values.length; i++) {
            b.putDouble(8 * i, values[i]);
        }
        return b;
    }

    /** Evaluates one cell both ways it can be asked for and checks it against the definition. */
    static boolean checkCell(Overlay o, int bx, int by, int bz, double[] channels, ByteBuffer in,
            String what) {
        ByteBuffer p = program(o);
        double[] slot = Arrays.copyOfRange(channels, 128 * o.slot, 128 * o.slot + 128);
        double[] want = expected(o, by, slot);
        double[] got = filled(130);
        boolean ok = NativeDensitySampler.evaluateWithInputs0(p, p.capacity(), in, 3, bx, by, bz, 4, 8, got);
        Check.isTrue(ok, what + ": evaluateWithInputs0");
        if (!o.inputForm) {
            double[] plain = filled(128);
            Check.isTrue(NativeDensitySampler.evaluate0(p, p.capacity(), bx, by, bz, 4, 8, plain),
                    what + ": evaluate0");
            Check.sameBits(Arrays.copyOf(got, 128), plain, what + ": evaluate0 and evaluateWithInputs0");
        } else {
            double[] none = filled(128);
            Check.isTrue(!NativeDensitySampler.evaluate0(p, p.capacity(), bx, by, bz, 4, 8, none),
                    what + ": the input form without inputs");
            Check.sameBits(filled(128), none, what + ": untouched");
        }
        Check.sameBits(SENTINEL, got[128], what + ": beyond the cell");
        if (want != null) {
            Check.sameBits(want, Arrays.copyOf(got, 128), what);
        }
        return want != null;
    }

    public static void testOverlayCellsHaveTheValuesOfTheirBytes() throws Exception {
        Check.onThreads(1, t -> {
            SplittableRandom r = new SplittableRandom(71);
            double[] channels = randomChannels(r);
            ByteBuffer in = inputs(channels);
            int flat = 0;
            for (int k = 0; k < 400; k++) {
                int by = -64 + 8 * r.nextInt(48);
                Overlay o = random(r, by);
                int bx = 4 * r.nextInt(-100000, 100000);
                int bz = 4 * r.nextInt(-100000, 100000);
                if (checkCell(o, bx, by, bz, channels, in, "cell " + k)) {
                    flat++;
                }
                // Base x and z change nothing; base y at the int limits.
                checkCell(o, 0, by, 0, channels, in, "cell " + k + " at x = z = 0");
                checkCell(o, bz, Integer.MAX_VALUE - 7 * (k % 2), bx, channels, in, "cell " + k + " near INT_MAX");
                checkCell(o, bz, Integer.MIN_VALUE, bx, channels, in, "cell " + k + " at INT_MIN");
            }
            Check.isTrue(flat > 100, "cells with a flat height term: " + flat);
        });
    }

    public static void testThreadsInterleavingOverlayFusedAndOtherCells() throws Exception {
        SplittableRandom r = new SplittableRandom(72);
        double[] channels = randomChannels(r);
        ByteBuffer in = inputs(channels);
        int n = 64;
        int all = 3 * n;
        ByteBuffer[] programs = new ByteBuffer[all];
        int[] ys = new int[all];
        double[][] want = new double[all][];
        for (int k = 0; k < n; k++) {
            ys[k] = -64 + 8 * r.nextInt(48);
            programs[k] = program(random(r, ys[k]));
            ys[n + k] = ys[k];
            programs[n + k] = ShapedPrograms.terrain(random(r, ys[k]).prefix);
            // No fixed shape (op_max in place of op_min after the prefix): the cell interpreters.
            ys[2 * n + k] = ys[k];
            programs[2 * n + k] = ShapedPrograms.terrain(random(r, ys[k]).prefix);
            programs[2 * n + k].put(376, (byte) 13);
        }
        for (int k = 0; k < all; k++) {
            want[k] = filled(128);
            Check.isTrue(NativeDensitySampler.evaluateWithInputs0(programs[k], programs[k].capacity(),
                    in, 3, 0, ys[k], 0, 4, 8, want[k]), "lone call " + k);
        }
        Check.onThreads(6, t -> {
            for (int round = 0; round < 4; round++) {
                for (int j = 0; j < all; j++) {
                    int k = (j * 5 + t * 11 + round) % all;
                    double[] got = filled(128);
                    Check.isTrue(NativeDensitySampler.evaluateWithInputs0(programs[k],
                            programs[k].capacity(), in, 3, t * 4, ys[k], -t * 4, 4, 8, got),
                            "thread " + t + " cell " + k);
                    Check.sameBits(want[k], got, "thread " + t + " cell " + k);
                }
            }
        });
    }
}
