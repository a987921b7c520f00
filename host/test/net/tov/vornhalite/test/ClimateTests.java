package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeClimateSampler;

public final class ClimateTests {
    private ClimateTests() {}

    private static final double SENTINEL = -12345.678;

    /** One record of a plan: a normal noise of two octave lists, its factor and scale. */
    static final class Noise {
        final OctaveList first;
        final OctaveList second;
        final double factor;
        final double scale;

        Noise(OctaveList first, OctaveList second, double factor, double scale) {
            this.first = first;
            this.second = second;
            this.factor = factor;
            this.scale = scale;
        }

        double sample(double x, double y, double z) {
            return ReferenceNoise.normalSeparate(first, second, factor, x, y, z);
        }
    }

    private static final int[] COUNTS = {0, 1, 2, 4, 7, 16, 32};

    static Noise randomNoise(SplittableRandom random, double factor, double scale) {
        return new Noise(OctaveList.random(random, COUNTS[random.nextInt(COUNTS.length)]),
                OctaveList.random(random, COUNTS[random.nextInt(COUNTS.length)]), factor, scale);
    }

    /** The plan in a direct buffer of exactly 40 bytes per record. */
    static ByteBuffer plan(List<Noise> records) {
        ByteBuffer b = ByteBuffer.allocateDirect(40 * records.size()).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < records.size(); i++) {
            Noise n = records.get(i);
            b.putLong(40 * i, n.first.address);
            b.putLong(40 * i + 8, n.second.address);
            b.putInt(40 * i + 16, n.first.count());
            b.putInt(40 * i + 20, n.second.count());
            b.putDouble(40 * i + 24, n.factor);
            b.putDouble(40 * i + 32, n.scale);
        }
        return b;
    }

    /** The sampler from its definition; null when it must reject the request. */
    static double[] reference(List<Noise> records, int x, int z) {
        double px = x;
        double pz = z;
        double dx = records.get(0).sample(px * 0.25, 0.0, pz * 0.25) * 4.0;
        double dz = records.get(1).sample(pz * 0.25, px * 0.25, 0.0) * 4.0;
        if (!(Math.abs(dx) <= 4096.0 && Math.abs(dz) <= 4096.0)) {
            return null;
        }
        double[] out = new double[records.size() - 2];
        for (int i = 0; i < out.length; i++) {
            Noise n = records.get(i + 2);
            double v = n.sample(n.scale * px + dx, 0.0, n.scale * pz + dz);
            if (!Double.isFinite(v)) {
                return null;
            }
            out[i] = v;
        }
        return out;
    }

    static List<Noise> randomPlan(SplittableRandom random) {
        List<Noise> records = new ArrayList<>();
        int count = 2 + random.nextInt(5);
        records.add(randomNoise(random, random.nextDouble(-1.0, 1.0), random.nextDouble(-4, 4)));
        records.add(randomNoise(random, random.nextDouble(-1.0, 1.0), random.nextDouble(-4, 4)));
        for (int i = 0; i < count; i++) {
            double scale = random.nextInt(4) == 0 ? 0.0 : random.nextDouble(-2.0, 2.0);
            records.add(randomNoise(random, random.nextDouble(-1.5, 1.5), scale));
        }
        return records;
    }

    static double[] filled(int n) {
        double[] a = new double[n];
        Arrays.fill(a, SENTINEL);
        return a;
    }

    public static void testMatchesTheReferenceBitForBit() {
        SplittableRandom random = new SplittableRandom(612);
        int[] extremes = {0, 1, -1, Integer.MAX_VALUE, Integer.MIN_VALUE, 30000000};
        for (int round = 0; round < 150; round++) {
            List<Noise> records = randomPlan(random);
            ByteBuffer plan = plan(records);
            for (int p = 0; p < 4; p++) {
                int x = p == 0 ? extremes[random.nextInt(extremes.length)] : random.nextInt(-2000000, 2000000);
                int z = p == 0 ? extremes[random.nextInt(extremes.length)] : random.nextInt(-2000000, 2000000);
                double[] expected = reference(records, x, z);
                Check.isTrue(expected != null, "a plan of small factors is accepted");
                double[] out = filled(records.size() - 2);
                Check.isTrue(NativeClimateSampler.sampleBatch0(plan, x, z, out),
                        "accepted at " + x + ", " + z);
                Check.sameBits(expected, out, "round " + round + " at " + x + ", " + z);
            }
        }
    }

    public static void testRejectedRequestsLeaveTheOutputUntouched() {
        SplittableRandom random = new SplittableRandom(7);
        List<Noise> records = randomPlan(random);
        while (records.size() != 5) {
            records = randomPlan(random);
        }
        ByteBuffer good = plan(records);
        double[] out = filled(3);
        Check.isTrue(NativeClimateSampler.sampleBatch0(good, 11, -3, out), "the good plan");
        double[] before = out.clone();

        // Lengths and plan buffers.
        Check.isTrue(!NativeClimateSampler.sampleBatch0(good, 11, -3, filled(1)), "length 1");
        Check.isTrue(!NativeClimateSampler.sampleBatch0(good, 11, -3, filled(7)), "length 7");
        Check.isTrue(!NativeClimateSampler.sampleBatch0(good, 11, -3, filled(4)), "length 4 for 3");
        List<ByteBuffer> badPlans = new ArrayList<>();
        badPlans.add(ByteBuffer.allocateDirect(199));
        badPlans.add(ByteBuffer.allocateDirect(201));
        ByteBuffer heap = ByteBuffer.allocate(200).order(ByteOrder.LITTLE_ENDIAN);
        for (int i = 0; i < 200; i++) {
            heap.put(i, good.get(i));
        }
        badPlans.add(heap);
        // Broken fields in the first shift record and in the last output record.
        for (int record : new int[] {0, 4}) {
            for (int field = 0; field < 6; field++) {
                ByteBuffer p = plan(records);
                int at = 40 * record;
                switch (field) {
                    case 0: p.putLong(at, 0L); break;
                    case 1: p.putLong(at + 8, 0L); break;
                    case 2: p.putInt(at + 16, 33); break;
                    case 3: p.putInt(at + 20, -1); break;
                    case 4: p.putDouble(at + 24, Double.NaN); break;
                    default: p.putDouble(at + 32, Double.POSITIVE_INFINITY); break;
                }
                badPlans.add(p);
            }
        }
        for (int i = 0; i < badPlans.size(); i++) {
            Check.isTrue(!NativeClimateSampler.sampleBatch0(badPlans.get(i), 11, -3, out), "bad plan " + i);
        }
        Check.isTrue(!NativeClimateSampler.sampleBatch0(null, 11, -3, out), "null plan");
        Check.isTrue(!NativeClimateSampler.sampleBatch0(good, 11, -3, null), "null output");
        Check.sameBits(before, out, "output after rejected requests");
    }

    public static void testShiftLimitAndSignedZero() {
        // A one-slot list with the identity permutation and slot origin (0.5, 0, 0) sums to
        // exactly 0.5 at the origin, so at x = z = 0 a factor of 2048 shifts by exactly 4096.
        int[][] identity = new int[1][256];
        for (int i = 0; i < 256; i++) {
            identity[0][i] = i;
        }
        OctaveList half = new OctaveList(1.0, 1.0, new double[] {1.0}, new double[][] {{0.5, 0, 0}},
                new boolean[] {true}, identity);
        OctaveList empty = new OctaveList(1.0, 1.0, new double[0], new double[0][], new boolean[0],
                new int[0][]);
        Check.sameBits(0.5, ReferenceNoise.perlin(half, 0, 0, 0), "the half list");
        Noise zero = new Noise(empty, empty, -1.0, 1.0);
        double above = Math.nextUp(2048.0);
        for (int which = 0; which < 2; which++) {
            for (double factor : new double[] {2048.0, -2048.0, above, -above}) {
                List<Noise> records = new ArrayList<>(List.of(zero, zero, zero, zero));
                records.set(which, new Noise(half, empty, factor, 1.0));
                double[] out = filled(2);
                boolean ok = NativeClimateSampler.sampleBatch0(plan(records), 0, 0, out);
                boolean limit = Math.abs(factor) == 2048.0;
                Check.isTrue(ok == limit, "shift factor " + factor + " in record " + which);
                // Zero-slot outputs with factor -1 give -0.0, which is a finite value.
                Check.sameBits(limit ? new double[] {-0.0, -0.0} : filled(2), out, "values");
            }
        }
    }

    public static void testConcurrentCallsMatchASingleThread() throws Exception {
        SplittableRandom random = new SplittableRandom(99);
        List<List<Noise>> plans = new ArrayList<>();
        List<ByteBuffer> buffers = new ArrayList<>();
        for (int i = 0; i < 24; i++) {
            plans.add(randomPlan(random));
            buffers.add(plan(plans.get(i)));
        }
        int requests = 400;
        int[] xs = new int[requests];
        int[] zs = new int[requests];
        for (int i = 0; i < requests; i++) {
            xs[i] = random.nextInt(-3000000, 3000000);
            zs[i] = random.nextInt(-3000000, 3000000);
        }
        double[][] single = new double[requests][];
        for (int i = 0; i < requests; i++) {
            List<Noise> records = plans.get(i % plans.size());
            single[i] = filled(records.size() - 2);
            Check.isTrue(NativeClimateSampler.sampleBatch0(buffers.get(i % plans.size()), xs[i], zs[i],
                    single[i]), "single-threaded request " + i);
            Check.sameBits(reference(records, xs[i], zs[i]), single[i], "reference " + i);
        }
        int threads = 8;
        double[][][] seen = new double[threads][requests][];
        Check.onThreads(threads, index -> {
            // Each thread walks the requests in its own order, all sharing the plan buffers.
            for (int k = 0; k < requests; k++) {
                int i = (k * 7 + index * 13) % requests;
                double[] out = filled(plans.get(i % plans.size()).size() - 2);
                if (!NativeClimateSampler.sampleBatch0(buffers.get(i % plans.size()), xs[i], zs[i], out)) {
                    throw new AssertionError("rejected request " + i);
                }
                seen[index][i] = out;
            }
        });
        for (int t = 0; t < threads; t++) {
            for (int i = 0; i < requests; i++) {
                Check.sameBits(single[i], seen[t][i], "thread " + t + " request " + i);
            }
        }
    }
}
