package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.SplittableRandom;

/**
 * An octave list as the host builds it: 16 + 289 x n bytes in a direct buffer, section by section
 * (two factors, amplitudes, origins, active bytes, permutations), little-endian.
 */
public final class OctaveList {
    public final double initialValueFactor;
    public final double initialInputFactor;
    public final double[] amplitudes;
    public final double[][] origins;
    public final boolean[] active;
    public final int[][] permutations;
    public final ByteBuffer buffer;
    public final long address;

    public OctaveList(double initialValueFactor, double initialInputFactor, double[] amplitudes,
            double[][] origins, boolean[] active, int[][] permutations) {
        this.initialValueFactor = initialValueFactor;
        this.initialInputFactor = initialInputFactor;
        this.amplitudes = amplitudes;
        this.origins = origins;
        this.active = active;
        this.permutations = permutations;
        int n = amplitudes.length;
        buffer = ByteBuffer.allocateDirect(16 + 289 * n).order(ByteOrder.LITTLE_ENDIAN);
        buffer.putDouble(0, initialValueFactor).putDouble(8, initialInputFactor);
        for (int k = 0; k < n; k++) {
            buffer.putDouble(16 + 8 * k, amplitudes[k]);
            for (int a = 0; a < 3; a++) {
                buffer.putDouble(16 + 8 * n + 24 * k + 8 * a, origins[k][a]);
            }
            buffer.put(16 + 32 * n + k, (byte) (active[k] ? 1 : 0));
            for (int i = 0; i < 256; i++) {
                buffer.put(16 + 33 * n + 256 * k + i, (byte) permutations[k][i]);
            }
        }
        address = net.tov.vornhalite.natives.PerlinNativeSampler.address0(buffer);
        if (address == 0) {
            throw new IllegalStateException("no address for a direct buffer");
        }
    }

    public int count() {
        return amplitudes.length;
    }

    /** Fills p with 0 .. p.length - 1 in a random order (a Fisher-Yates shuffle from the top). */
    public static void shuffle(SplittableRandom random, int[] p) {
        for (int i = 0; i < p.length; i++) {
            p[i] = i;
        }
        for (int i = p.length - 1; i > 0; i--) {
            int j = random.nextInt(i + 1);
            int t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
    }

    /** A list of n slots from a seeded generator, as a world generator would derive one. */
    /** A random list of n slots, all present, whose slot 0 has the given input factor. */
    public static OctaveList randomAllActive(SplittableRandom random, int n, double inputFactor) {
        OctaveList r = random(random, n);
        boolean[] active = new boolean[n];
        java.util.Arrays.fill(active, true);
        return new OctaveList(r.initialValueFactor, inputFactor, r.amplitudes, r.origins, active,
                r.permutations);
    }

    public static OctaveList random(SplittableRandom random, int n) {
        double[] amplitudes = new double[n];
        double[][] origins = new double[n][3];
        boolean[] active = new boolean[n];
        int[][] permutations = new int[n][256];
        for (int k = 0; k < n; k++) {
            amplitudes[k] = random.nextDouble(-0.5, 1.5);
            for (int a = 0; a < 3; a++) {
                origins[k][a] = random.nextDouble() * 256.0;
            }
            active[k] = random.nextInt(5) != 0;
            shuffle(random, permutations[k]);
        }
        double valueFactor = n == 0 ? 1.0 : Math.pow(2, n - 1) / (Math.pow(2, n) - 1);
        double inputFactor = Math.scalb(1.0, -random.nextInt(8));
        return new OctaveList(valueFactor, inputFactor, amplitudes, origins, active, permutations);
    }
}
