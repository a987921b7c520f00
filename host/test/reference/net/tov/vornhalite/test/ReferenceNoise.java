package net.tov.vornhalite.test;

/**
 * Improved noise and its octave sums in plain Java, from the definitions: the independent oracle
 * of the Java tests. Java's double arithmetic rounds every operation on its own, as the library
 * does, so the results must agree bit for bit.
 */
public final class ReferenceNoise {
    public static final double SECOND_COORDINATE_SCALE = 1.0181268882175227;

    private ReferenceNoise() {}

    static double grad(int hash, double x, double y, double z) {
        switch (hash & 15) {
            case 0: case 12: return x + y;
            case 1: case 14: return y - x;
            case 2: return x - y;
            case 3: return -x - y;
            case 4: return x + z;
            case 5: return z - x;
            case 6: return x - z;
            case 7: return -x - z;
            case 8: return y + z;
            case 9: case 13: return z - y;
            case 10: return y - z;
            default: return -y - z;
        }
    }

    static double fade(double t) {
        return ((t * 6.0 - 15.0) * t + 10.0) * ((t * t) * t);
    }

    static double lerp(double t, double a, double b) {
        return a + t * (b - a);
    }

    /** floor converted like the processor's truncating conversion: out of range gives MIN_VALUE. */
    static int floorInt(double v) {
        double f = Math.floor(v);
        return (f >= -2147483648.0 && f < 2147483648.0) ? (int) f : Integer.MIN_VALUE;
    }

    static double wrap(double v) {
        return v - Math.floor(v * 0x1p-25 + 0.5) * 0x1p25;
    }

    public static double octave(int[] p, double[] origin, double x, double y, double z) {
        double sx = x + origin[0];
        double sy = y + origin[1];
        double sz = z + origin[2];
        int ix = floorInt(sx);
        int iy = floorInt(sy);
        int iz = floorInt(sz);
        double fx = sx - ix;
        double fy = sy - iy;
        double fz = sz - iz;
        return lattice(p, ix, iy, iz, fx, fy, fz, fy);
    }

    /**
     * The noise of one lattice cell (ix, iy, iz) of permutation p at fractions (fx, fy, fz), the
     * gradients taken at y fraction gy (fy itself, or fy moved by a blended list's smear offset);
     * the y fade is always that of fy.
     */
    static double lattice(int[] p, int ix, int iy, int iz, double fx, double fy, double fz,
            double gy) {
        int a = p[ix & 255];
        int b = p[(ix + 1) & 255];
        int aa = p[(a + iy) & 255];
        int ab = p[(a + iy + 1) & 255];
        int ba = p[(b + iy) & 255];
        int bb = p[(b + iy + 1) & 255];
        double v000 = grad(p[(aa + iz) & 255], fx, gy, fz);
        double v100 = grad(p[(ba + iz) & 255], fx - 1.0, gy, fz);
        double v010 = grad(p[(ab + iz) & 255], fx, gy - 1.0, fz);
        double v110 = grad(p[(bb + iz) & 255], fx - 1.0, gy - 1.0, fz);
        double v001 = grad(p[(aa + iz + 1) & 255], fx, gy, fz - 1.0);
        double v101 = grad(p[(ba + iz + 1) & 255], fx - 1.0, gy, fz - 1.0);
        double v011 = grad(p[(ab + iz + 1) & 255], fx, gy - 1.0, fz - 1.0);
        double v111 = grad(p[(bb + iz + 1) & 255], fx - 1.0, gy - 1.0, fz - 1.0);
        double u = fade(fx);
        double v = fade(fy);
        double w = fade(fz);
        double c0 = lerp(v, lerp(u, v000, v100), lerp(u, v010, v110));
        double c1 = lerp(v, lerp(u, v001, v101), lerp(u, v011, v111));
        return lerp(w, c0, c1);
    }

    /** Adds the octave terms of the list at (x, y, z) onto value. */
    public static double addTerms(OctaveList list, double x, double y, double z, double value) {
        double vf = list.initialValueFactor;
        double in = list.initialInputFactor;
        for (int k = 0; k < list.count(); k++) {
            if (list.active[k]) {
                double o = octave(list.permutations[k], list.origins[k], wrap(in * x), wrap(in * y),
                        wrap(in * z));
                value += (list.amplitudes[k] * o) * vf;
            }
            vf *= 0.5;
            in *= 2.0;
        }
        return value;
    }

    public static double perlin(OctaveList list, double x, double y, double z) {
        return addTerms(list, x, y, z, 0.0);
    }

    /** Normal noise in the separate-sums form. */
    public static double normalSeparate(OctaveList first, OctaveList second, double factor,
            double x, double y, double z) {
        double k = SECOND_COORDINATE_SCALE;
        return (perlin(first, x, y, z) + perlin(second, x * k, y * k, z * k)) * factor;
    }

    /** Normal noise in the running-sum form. */
    public static double normalRunning(OctaveList first, OctaveList second, double factor,
            double x, double y, double z) {
        double k = SECOND_COORDINATE_SCALE;
        return addTerms(second, x * k, y * k, z * k, addTerms(first, x, y, z, 0.0)) * factor;
    }
}
