package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/** Density programs of the fixed shapes the library evaluates by fused kernels. */
final class ShapedPrograms {
    private ShapedPrograms() {}

    /** Operands of the 388-byte fused terrain program; corner sets in op_interpolated order. */
    static final class Terrain {
        double[] terrainCorners = new double[8];
        double terrainScale = 1.0;
        double[] choiceCorners = new double[8];
        double insideValue;
        double[] thicknessCorners = new double[8];
        double[] ridgeA = new double[8];
        double[] ridgeB = new double[8];
        double ridgeScale = 1.0;
        double minimum;
        double maximum = 1.0;
        double c4;
    }

    private static int corners(ByteBuffer b, int at, double[] c) {
        b.put(at, (byte) 15);
        for (int i = 0; i < 8; i++) {
            b.putDouble(at + 1 + 8 * i, c[i]);
        }
        return at + 65;
    }

    private static int constant(ByteBuffer b, int at, double v) {
        b.put(at, (byte) 2);
        b.putDouble(at + 1, v);
        return at + 9;
    }

    /** The program in a direct buffer of exactly 388 bytes. */
    static ByteBuffer terrain(Terrain t) {
        ByteBuffer b = ByteBuffer.allocateDirect(388).order(ByteOrder.LITTLE_ENDIAN);
        int at = corners(b, 0, t.terrainCorners);
        at = constant(b, at, t.terrainScale);
        b.put(at++, (byte) 4);
        b.put(at++, (byte) 11);
        at = corners(b, at, t.choiceCorners);
        at = constant(b, at, t.insideValue);
        at = corners(b, at, t.thicknessCorners);
        at = corners(b, at, t.ridgeA);
        b.put(at++, (byte) 6);
        at = corners(b, at, t.ridgeB);
        b.put(at++, (byte) 6);
        b.put(at++, (byte) 13);
        at = constant(b, at, t.ridgeScale);
        b.put(at++, (byte) 4);
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 14);
        b.putDouble(at, t.minimum);
        b.putDouble(at + 8, t.maximum);
        at += 16;
        b.put(at++, (byte) 12);
        at = constant(b, at, t.c4);
        b.put(at++, (byte) 3);
        b.put(at++, (byte) 0);
        if (at != 388) {
            throw new AssertionError("terrain program of " + at + " bytes");
        }
        return b;
    }

    /** A terrain cell firstAirCell0 accepts: c4 <= 0 and terrain_scale > 0. */
    static Terrain airColumnTerrain() {
        Terrain t = new Terrain();
        for (int i = 0; i < 8; i++) {
            t.terrainCorners[i] = 0.1 * i - 0.3;
            t.choiceCorners[i] = 0.05 * i;
            t.thicknessCorners[i] = -0.1;
            t.ridgeA[i] = 0.5 - 0.1 * i;
            t.ridgeB[i] = -0.2;
        }
        t.terrainScale = 0.64;
        t.insideValue = 64.0;
        t.minimum = 0.0;
        t.maximum = 0.2;
        t.c4 = -0.1;
        return t;
    }
}
