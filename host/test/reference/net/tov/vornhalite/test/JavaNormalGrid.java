package net.tov.vornhalite.test;

/**
 * Exact normal noise on a grid in plain Java, written the way a host would keep it if it had no
 * native library: per slot the three axes are prepared once into primitive arrays, the corner
 * hashes of a lattice cell are computed once per run of y samples in that cell, and no request
 * allocates. Each sample takes the same operations in the same order as the point form (running
 * sum: first list, then second list at the scaled coordinates, then one product with the
 * factor), so the values are bit-identical to {@link ReferenceNoise#normalRunning}.
 */
public final class JavaNormalGrid {
    private final int[] ix;
    private final double[] fx;
    private final double[] ux;
    private final int[] iy;
    private final double[] fy;
    private final double[] uy;
    private final int[] iz;
    private final double[] fz;
    private final double[] uz;

    /** Scratch for axes of up to {@code maxAxis} samples. */
    public JavaNormalGrid(int maxAxis) {
        ix = new int[maxAxis];
        fx = new double[maxAxis];
        ux = new double[maxAxis];
        iy = new int[maxAxis];
        fy = new double[maxAxis];
        uy = new double[maxAxis];
        iz = new int[maxAxis];
        fz = new double[maxAxis];
        uz = new double[maxAxis];
    }

    /** Sample (i, j, l) at (x + i * xStep, y + j * yStep, z + l * zStep) into output[(i * zCount + l) * yCount + j]. */
    public void sample(OctaveList first, OctaveList second, double factor, double x, double y,
            double z, double xStep, double yStep, double zStep, int xCount, int yCount,
            int zCount, double[] output) {
        int total = xCount * yCount * zCount;
        java.util.Arrays.fill(output, 0, total, 0.0);
        add(first, 1.0, x, y, z, xStep, yStep, zStep, xCount, yCount, zCount, output);
        add(second, ReferenceNoise.SECOND_COORDINATE_SCALE, x, y, z, xStep, yStep, zStep, xCount,
                yCount, zCount, output);
        for (int i = 0; i < total; i++) {
            output[i] *= factor;
        }
    }

    private static void prepare(double base, double step, int count, double scale, double in,
            double origin, int[] cells, double[] fractions, double[] fades) {
        for (int i = 0; i < count; i++) {
            double s = ReferenceNoise.wrap(in * ((i * step + base) * scale)) + origin;
            int cell = ReferenceNoise.floorInt(s);
            double f = s - cell;
            cells[i] = cell;
            fractions[i] = f;
            fades[i] = ((f * 6.0 - 15.0) * f + 10.0) * ((f * f) * f);
        }
    }

    private void add(OctaveList list, double scale, double x, double y, double z, double xStep,
            double yStep, double zStep, int xCount, int yCount, int zCount, double[] out) {
        double vf = list.initialValueFactor;
        double in = list.initialInputFactor;
        for (int k = 0; k < list.count(); k++) {
            if (list.active[k]) {
                double[] origin = list.origins[k];
                prepare(x, xStep, xCount, scale, in, origin[0], ix, fx, ux);
                prepare(y, yStep, yCount, scale, in, origin[1], iy, fy, uy);
                prepare(z, zStep, zCount, scale, in, origin[2], iz, fz, uz);
                octave(list.permutations[k], list.amplitudes[k], vf, xCount, yCount, zCount, out);
            }
            vf *= 0.5;
            in *= 2.0;
        }
    }

    private void octave(int[] p, double amplitude, double vf, int xCount, int yCount, int zCount,
            double[] out) {
        for (int i = 0; i < xCount; i++) {
            int a = p[ix[i] & 255];
            int b = p[(ix[i] + 1) & 255];
            double x0 = fx[i];
            double x1 = x0 - 1.0;
            double u = ux[i];
            for (int l = 0; l < zCount; l++) {
                int cz = iz[l];
                double z0 = fz[l];
                double z1 = z0 - 1.0;
                double w = uz[l];
                int row = (i * zCount + l) * yCount;
                int j = 0;
                while (j < yCount) {
                    int cy = iy[j];
                    int aa = p[(a + cy) & 255];
                    int ab = p[(a + cy + 1) & 255];
                    int ba = p[(b + cy) & 255];
                    int bb = p[(b + cy + 1) & 255];
                    int h000 = p[(aa + cz) & 255];
                    int h100 = p[(ba + cz) & 255];
                    int h010 = p[(ab + cz) & 255];
                    int h110 = p[(bb + cz) & 255];
                    int h001 = p[(aa + cz + 1) & 255];
                    int h101 = p[(ba + cz + 1) & 255];
                    int h011 = p[(ab + cz + 1) & 255];
                    int h111 = p[(bb + cz + 1) & 255];
                    // Every y sample of this lattice cell from the same eight hashes.
                    do {
                        double y0 = fy[j];
                        double y1 = y0 - 1.0;
                        double v = uy[j];
                        double c0 = ReferenceNoise.lerp(v,
                                ReferenceNoise.lerp(u, ReferenceNoise.grad(h000, x0, y0, z0),
                                        ReferenceNoise.grad(h100, x1, y0, z0)),
                                ReferenceNoise.lerp(u, ReferenceNoise.grad(h010, x0, y1, z0),
                                        ReferenceNoise.grad(h110, x1, y1, z0)));
                        double c1 = ReferenceNoise.lerp(v,
                                ReferenceNoise.lerp(u, ReferenceNoise.grad(h001, x0, y0, z1),
                                        ReferenceNoise.grad(h101, x1, y0, z1)),
                                ReferenceNoise.lerp(u, ReferenceNoise.grad(h011, x0, y1, z1),
                                        ReferenceNoise.grad(h111, x1, y1, z1)));
                        out[row + j] += (amplitude * ReferenceNoise.lerp(w, c0, c1)) * vf;
                        j++;
                    } while (j < yCount && iy[j] == cy);
                }
            }
        }
    }
}
