package net.tov.vornhalite.test;

/**
 * The best pure-Java form of the library's exact noise that a careful host engineer would keep if
 * there were no native library: the competitor of the JVM benchmark. It gives the same bits as
 * the library (and as {@link ReferenceNoise}) for normal noise on grids and columns and for
 * blended noise on integer grids.
 *
 * <p>How it saves work, per slot: the lists are unpacked once into flat primitive arrays; the
 * lattice integer, fraction and fade of every sample coordinate are computed once per axis; the
 * four y-level hashes once per (x sample, y lattice cell); per (x sample, z sample, y cell) the
 * eight corner hashes are decoded into a base value (the x/z part of the gradient) and a y
 * coefficient in {-1, 0, 1}. Every gradient is a sum of two of plus or minus the three offsets, so
 * base + coefficient * y rounds exactly as the gradient does, and a sample then costs eight
 * additions and seven lerps. Blended noise sums the main list at every point first and each limit
 * list only over the y intervals of each column where the selector needs it. Nothing is allocated
 * per request.
 */
public final class StrongJavaNoise {
    /** An octave list unpacked into primitive arrays. */
    public static final class Unpacked {
        final int count;
        final double valueFactor;
        final double inputFactor;
        final double[] amplitude;
        final double[] originX;
        final double[] originY;
        final double[] originZ;
        final boolean[] active;
        /** The permutations of all slots, 256 ints each. */
        final int[] permutation;

        public Unpacked(OctaveList list) {
            count = list.count();
            valueFactor = list.initialValueFactor;
            inputFactor = list.initialInputFactor;
            amplitude = list.amplitudes.clone();
            originX = new double[count];
            originY = new double[count];
            originZ = new double[count];
            active = list.active.clone();
            permutation = new int[256 * count];
            for (int k = 0; k < count; k++) {
                originX[k] = list.origins[k][0];
                originY[k] = list.origins[k][1];
                originZ[k] = list.origins[k][2];
                System.arraycopy(list.permutations[k], 0, permutation, 256 * k, 256);
            }
        }
    }

    // Gradient h & 15 as cx * x + cy * y + cz * z with components in {-1, 0, 1}.
    private static final double[] CX = {1, -1, 1, -1, 1, -1, 1, -1, 0, 0, 0, 0, 1, 0, -1, 0};
    private static final double[] CY = {1, 1, -1, -1, 0, 0, 0, 0, 1, -1, 1, -1, 1, -1, 1, -1};
    private static final double[] CZ = {0, 0, 0, 0, 1, 1, -1, -1, 1, 1, -1, -1, 0, 1, 0, -1};

    private final int[] ix;
    private final double[] fx;
    private final double[] ux;
    private final int[] iy;
    private final double[] fy;
    private final double[] uy;
    private final int[] iz;
    private final double[] fz;
    private final double[] uz;
    // y lattice runs: run r covers y indices [runStart[r], runStart[r + 1]); runOf[j] is j's run.
    private final int[] runStart;
    private final int[] runOf;
    // The four y-level hashes of each run for the current x sample.
    private final int[] hashA0;
    private final int[] hashA1;
    private final int[] hashB0;
    private final int[] hashB1;
    // Blended noise: the two coordinate sets, selector and limit sums, and the row intervals.
    private final double[] limitX;
    private final double[] limitY;
    private final double[] limitZ;
    private final double[] mainX;
    private final double[] mainY;
    private final double[] mainZ;
    private final double[] selector;
    private final double[] low;
    private final double[] high;
    private final int[] minIntervals;
    private final int[] minColumnStart;
    private final int[] maxIntervals;
    private final int[] maxColumnStart;
    private final int[] allIntervals;
    private final int[] allColumnStart;

    public StrongJavaNoise() {
        int axis = 256;
        ix = new int[axis];
        fx = new double[axis];
        ux = new double[axis];
        iy = new int[axis];
        fy = new double[axis];
        uy = new double[axis];
        iz = new int[axis];
        fz = new double[axis];
        uz = new double[axis];
        runStart = new int[axis + 1];
        runOf = new int[axis];
        hashA0 = new int[axis];
        hashA1 = new int[axis];
        hashB0 = new int[axis];
        hashB1 = new int[axis];
        limitX = new double[axis];
        limitY = new double[axis];
        limitZ = new double[axis];
        mainX = new double[axis];
        mainY = new double[axis];
        mainZ = new double[axis];
        selector = new double[4096];
        low = new double[4096];
        high = new double[4096];
        // At most one interval per two y indices plus one, per column.
        minIntervals = new int[2 * 4096 + 2 * 4096];
        maxIntervals = new int[2 * 4096 + 2 * 4096];
        allIntervals = new int[2 * 4096];
        minColumnStart = new int[4097];
        maxColumnStart = new int[4097];
        allColumnStart = new int[4097];
    }

    private static double wrap(double v) {
        return v - Math.floor(v * 0x1p-25 + 0.5) * 0x1p25;
    }

    private static int floorInt(double v) {
        double f = Math.floor(v);
        return (f >= -2147483648.0 && f < 2147483648.0) ? (int) f : Integer.MIN_VALUE;
    }

    private static double fade(double t) {
        return ((t * 6.0 - 15.0) * t + 10.0) * ((t * t) * t);
    }

    private static double lerp(double t, double a, double b) {
        return a + t * (b - a);
    }

    // ---- normal noise --------------------------------------------------------------------

    /**
     * Normal noise, running sum, on the grid (x + i * xStep, y + j * yStep, z + l * zStep), sample
     * (i, j, l) at out[(i * zCount + l) * yCount + j]; axes of at most 256 samples.
     */
    public void normalGrid(Unpacked first, Unpacked second, double factor, double x, double y,
            double z, double xStep, double yStep, double zStep, int xCount, int yCount,
            int zCount, double[] out) {
        int total = xCount * yCount * zCount;
        java.util.Arrays.fill(out, 0, total, 0.0);
        addList(first, 1.0, x, y, z, xStep, yStep, zStep, xCount, yCount, zCount, out);
        addList(second, ReferenceNoise.SECOND_COORDINATE_SCALE, x, y, z, xStep, yStep, zStep,
                xCount, yCount, zCount, out);
        for (int i = 0; i < total; i++) {
            out[i] *= factor;
        }
    }

    /** Normal noise down the column (x, y + j * yStep, z), j < count (at most 256). */
    public void normalColumn(Unpacked first, Unpacked second, double factor, double x, double y,
            double z, double yStep, int count, double[] out) {
        normalGrid(first, second, factor, x, y, z, 0.0, yStep, 0.0, 1, count, 1, out);
    }

    private static void prepare(double base, double step, int count, double scale, double in,
            double origin, int[] cells, double[] fractions, double[] fades) {
        for (int i = 0; i < count; i++) {
            double s = wrap(((i * step + base) * scale) * in) + origin;
            int cell = floorInt(s);
            double f = s - cell;
            cells[i] = cell;
            fractions[i] = f;
            fades[i] = fade(f);
        }
    }

    /** Splits the y axis into runs of equal lattice integers; returns the run count. */
    private int yRuns(int yCount) {
        int runs = 0;
        for (int j = 0; j < yCount; j++) {
            if (j == 0 || iy[j] != iy[j - 1]) {
                runStart[runs++] = j;
            }
            runOf[j] = runs - 1;
        }
        runStart[runs] = yCount;
        return runs;
    }

    /** The four y-level hashes of every y run, from the x corner hashes a and b. */
    private void yLevelHashes(int[] p, int po, int a, int b, int runs) {
        for (int r = 0; r < runs; r++) {
            int cy = iy[runStart[r]];
            hashA0[r] = p[po + ((a + cy) & 255)];
            hashA1[r] = p[po + ((a + cy + 1) & 255)];
            hashB0[r] = p[po + ((b + cy) & 255)];
            hashB1[r] = p[po + ((b + cy + 1) & 255)];
        }
    }

    private void addList(Unpacked list, double scale, double x, double y, double z, double xStep,
            double yStep, double zStep, int xCount, int yCount, int zCount, double[] out) {
        double vf = list.valueFactor;
        double in = list.inputFactor;
        for (int k = 0; k < list.count; k++) {
            if (list.active[k]) {
                prepare(x, xStep, xCount, scale, in, list.originX[k], ix, fx, ux);
                prepare(y, yStep, yCount, scale, in, list.originY[k], iy, fy, uy);
                prepare(z, zStep, zCount, scale, in, list.originZ[k], iz, fz, uz);
                octave(list.permutation, 256 * k, list.amplitude[k], vf, xCount, yCount, zCount,
                        out);
            }
            vf *= 0.5;
            in *= 2.0;
        }
    }

    private void octave(int[] p, int po, double amplitude, double vf, int xCount, int yCount,
            int zCount, double[] out) {
        int runs = yRuns(yCount);
        for (int i = 0; i < xCount; i++) {
            int a = p[po + (ix[i] & 255)];
            int b = p[po + ((ix[i] + 1) & 255)];
            yLevelHashes(p, po, a, b, runs);
            double x0 = fx[i];
            double x1 = x0 - 1.0;
            double u = ux[i];
            for (int l = 0; l < zCount; l++) {
                int cz = iz[l];
                double z0 = fz[l];
                double z1 = z0 - 1.0;
                double w = uz[l];
                int row = (i * zCount + l) * yCount;
                for (int r = 0; r < runs; r++) {
                    int h000 = p[po + ((hashA0[r] + cz) & 255)] & 15;
                    int h100 = p[po + ((hashB0[r] + cz) & 255)] & 15;
                    int h010 = p[po + ((hashA1[r] + cz) & 255)] & 15;
                    int h110 = p[po + ((hashB1[r] + cz) & 255)] & 15;
                    int h001 = p[po + ((hashA0[r] + cz + 1) & 255)] & 15;
                    int h101 = p[po + ((hashB0[r] + cz + 1) & 255)] & 15;
                    int h011 = p[po + ((hashA1[r] + cz + 1) & 255)] & 15;
                    int h111 = p[po + ((hashB1[r] + cz + 1) & 255)] & 15;
                    double b000 = CX[h000] * x0 + CZ[h000] * z0;
                    double b100 = CX[h100] * x1 + CZ[h100] * z0;
                    double b010 = CX[h010] * x0 + CZ[h010] * z0;
                    double b110 = CX[h110] * x1 + CZ[h110] * z0;
                    double b001 = CX[h001] * x0 + CZ[h001] * z1;
                    double b101 = CX[h101] * x1 + CZ[h101] * z1;
                    double b011 = CX[h011] * x0 + CZ[h011] * z1;
                    double b111 = CX[h111] * x1 + CZ[h111] * z1;
                    double c000 = CY[h000];
                    double c100 = CY[h100];
                    double c010 = CY[h010];
                    double c110 = CY[h110];
                    double c001 = CY[h001];
                    double c101 = CY[h101];
                    double c011 = CY[h011];
                    double c111 = CY[h111];
                    int end = runStart[r + 1];
                    for (int j = runStart[r]; j < end; j++) {
                        double y0 = fy[j];
                        double y1 = y0 - 1.0;
                        double v = uy[j];
                        double e0 = lerp(v, lerp(u, b000 + c000 * y0, b100 + c100 * y0),
                                lerp(u, b010 + c010 * y1, b110 + c110 * y1));
                        double e1 = lerp(v, lerp(u, b001 + c001 * y0, b101 + c101 * y0),
                                lerp(u, b011 + c011 * y1, b111 + c111 * y1));
                        out[row + j] += (amplitude * lerp(w, e0, e1)) * vf;
                    }
                }
            }
        }
    }

    // ---- blended noise -------------------------------------------------------------------

    /**
     * Blended noise of the minimum-limit, maximum-limit and main lists (16, 16 and 8 slots) on the
     * integer grid (baseX + i * stepX, ...), config = {xz_multiplier, y_multiplier, xz_factor,
     * y_factor, smear_scale_multiplier}; counts of at most 256 per axis and 4096 in all.
     */
    public void blendedGrid(Unpacked min, Unpacked max, Unpacked main, double[] config,
            int baseX, int baseY, int baseZ, int stepX, int stepY, int stepZ, int xCount,
            int yCount, int zCount, double[] out) {
        for (int i = 0; i < xCount; i++) {
            limitX[i] = (double) (baseX + i * stepX) * config[0];
            mainX[i] = limitX[i] / config[2];
        }
        for (int j = 0; j < yCount; j++) {
            limitY[j] = (double) (baseY + j * stepY) * config[1];
            mainY[j] = limitY[j] / config[3];
        }
        for (int l = 0; l < zCount; l++) {
            limitZ[l] = (double) (baseZ + l * stepZ) * config[0];
            mainZ[l] = limitZ[l] / config[2];
        }
        double smear = config[1] * config[4];
        int columns = xCount * zCount;
        int total = columns * yCount;
        // The main list everywhere: one interval per column.
        for (int c = 0; c < columns; c++) {
            allColumnStart[c] = 2 * c;
            allIntervals[2 * c] = 0;
            allIntervals[2 * c + 1] = yCount;
        }
        allColumnStart[columns] = 2 * columns;
        java.util.Arrays.fill(selector, 0, total, 0.0);
        blendedSum(main, mainX, mainY, mainZ, smear / config[3], xCount, yCount, zCount,
                allIntervals, allColumnStart, selector);
        for (int n = 0; n < total; n++) {
            selector[n] = (selector[n] / 10.0 + 1.0) * 0.5;
        }
        // Row intervals of the points each limit list must reach.
        int minCount = 0;
        int maxCount = 0;
        for (int c = 0; c < columns; c++) {
            minColumnStart[c] = minCount;
            maxColumnStart[c] = maxCount;
            int row = c * yCount;
            int minOpen = -1;
            int maxOpen = -1;
            for (int j = 0; j < yCount; j++) {
                double q = selector[row + j];
                boolean needMin = !(q >= 1.0);
                boolean needMax = !(q <= 0.0);
                if (needMin && minOpen < 0) {
                    minOpen = j;
                } else if (!needMin && minOpen >= 0) {
                    minIntervals[minCount++] = minOpen;
                    minIntervals[minCount++] = j;
                    minOpen = -1;
                }
                if (needMax && maxOpen < 0) {
                    maxOpen = j;
                } else if (!needMax && maxOpen >= 0) {
                    maxIntervals[maxCount++] = maxOpen;
                    maxIntervals[maxCount++] = j;
                    maxOpen = -1;
                }
            }
            if (minOpen >= 0) {
                minIntervals[minCount++] = minOpen;
                minIntervals[minCount++] = yCount;
            }
            if (maxOpen >= 0) {
                maxIntervals[maxCount++] = maxOpen;
                maxIntervals[maxCount++] = yCount;
            }
        }
        minColumnStart[columns] = minCount;
        maxColumnStart[columns] = maxCount;
        java.util.Arrays.fill(low, 0, total, 0.0);
        java.util.Arrays.fill(high, 0, total, 0.0);
        blendedSum(min, limitX, limitY, limitZ, smear, xCount, yCount, zCount, minIntervals,
                minColumnStart, low);
        blendedSum(max, limitX, limitY, limitZ, smear, xCount, yCount, zCount, maxIntervals,
                maxColumnStart, high);
        for (int n = 0; n < total; n++) {
            double q = selector[n];
            double lo = 0.001953125 * low[n];
            double hi = 0.001953125 * high[n];
            double v = q < 0.0 ? lo : q > 1.0 ? hi : lo + q * (hi - lo);
            out[n] = v * 0.0078125;
        }
    }

    /** The blended octave sum over the given y intervals of every column, added into out. */
    private void blendedSum(Unpacked list, double[] xs, double[] ys, double[] zs, double smear,
            int xCount, int yCount, int zCount, int[] intervals, int[] columnStart,
            double[] out) {
        int n = list.count;
        double f = 1.0;
        double of = 1.0;
        for (int level = 0; level < n; level++, f *= 0.5, of *= 2.0) {
            int k = n - 1 - level;
            if (!list.active[k]) {
                continue;
            }
            int po = 256 * k;
            int[] p = list.permutation;
            double oz = list.originZ[k];
            for (int l = 0; l < zCount; l++) {
                double s = wrap(f * zs[l]) + oz;
                int cell = floorInt(s);
                iz[l] = cell;
                fz[l] = s - cell;
                uz[l] = fade(fz[l]);
            }
            double oy = list.originY[k];
            double yScale = f * smear;
            for (int j = 0; j < yCount; j++) {
                double yMax = f * ys[j];
                double s = wrap(yMax) + oy;
                int cell = floorInt(s);
                double frac = s - cell;
                double offset = 0.0;
                if (yScale != 0.0) {
                    double r = (0.0 <= yMax && yMax < frac) ? yMax : frac;
                    offset = yScale * (double) floorInt(r / yScale + 1.0000000116860974e-07);
                }
                iy[j] = cell;
                fy[j] = frac - offset;
                uy[j] = fade(frac);
            }
            int runs = yRuns(yCount);
            double ox = list.originX[k];
            for (int i = 0; i < xCount; i++) {
                double s = wrap(f * xs[i]) + ox;
                int cell = floorInt(s);
                double x0 = s - cell;
                double x1 = x0 - 1.0;
                double u = fade(x0);
                int a = p[po + (cell & 255)];
                int b = p[po + ((cell + 1) & 255)];
                yLevelHashes(p, po, a, b, runs);
                for (int l = 0; l < zCount; l++) {
                    int column = i * zCount + l;
                    int first = columnStart[column];
                    int last = columnStart[column + 1];
                    if (first == last) {
                        continue;
                    }
                    int cz = iz[l];
                    double z0 = fz[l];
                    double z1 = z0 - 1.0;
                    double w = uz[l];
                    int row = column * yCount;
                    for (int t = first; t < last; t += 2) {
                        int j = intervals[t];
                        int end = intervals[t + 1];
                        while (j < end) {
                            int r = runOf[j];
                            int stop = Math.min(end, runStart[r + 1]);
                            int h000 = p[po + ((hashA0[r] + cz) & 255)] & 15;
                            int h100 = p[po + ((hashB0[r] + cz) & 255)] & 15;
                            int h010 = p[po + ((hashA1[r] + cz) & 255)] & 15;
                            int h110 = p[po + ((hashB1[r] + cz) & 255)] & 15;
                            int h001 = p[po + ((hashA0[r] + cz + 1) & 255)] & 15;
                            int h101 = p[po + ((hashB0[r] + cz + 1) & 255)] & 15;
                            int h011 = p[po + ((hashA1[r] + cz + 1) & 255)] & 15;
                            int h111 = p[po + ((hashB1[r] + cz + 1) & 255)] & 15;
                            double b000 = CX[h000] * x0 + CZ[h000] * z0;
                            double b100 = CX[h100] * x1 + CZ[h100] * z0;
                            double b010 = CX[h010] * x0 + CZ[h010] * z0;
                            double b110 = CX[h110] * x1 + CZ[h110] * z0;
                            double b001 = CX[h001] * x0 + CZ[h001] * z1;
                            double b101 = CX[h101] * x1 + CZ[h101] * z1;
                            double b011 = CX[h011] * x0 + CZ[h011] * z1;
                            double b111 = CX[h111] * x1 + CZ[h111] * z1;
                            double c000 = CY[h000];
                            double c100 = CY[h100];
                            double c010 = CY[h010];
                            double c110 = CY[h110];
                            double c001 = CY[h001];
                            double c101 = CY[h101];
                            double c011 = CY[h011];
                            double c111 = CY[h111];
                            for (; j < stop; j++) {
                                double y0 = fy[j];
                                double y1 = y0 - 1.0;
                                double v = uy[j];
                                double e0 = lerp(v, lerp(u, b000 + c000 * y0, b100 + c100 * y0),
                                        lerp(u, b010 + c010 * y1, b110 + c110 * y1));
                                double e1 = lerp(v, lerp(u, b001 + c001 * y0, b101 + c101 * y0),
                                        lerp(u, b011 + c011 * y1, b111 + c111 * y1));
                                out[row + j] += lerp(w, e0, e1) * of;
                            }
                        }
                    }
                }
            }
        }
    }
}
