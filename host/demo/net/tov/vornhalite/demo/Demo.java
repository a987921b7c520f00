package net.tov.vornhalite.demo;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeClimateSampler;
import net.tov.vornhalite.natives.PerlinNativeSampler;
import net.tov.vornhalite.natives.VornhaliteNatives;
import net.tov.vornhalite.test.OctaveList;
import net.tov.vornhalite.test.ReferenceNoise;
import net.tov.vornhalite.worldgen.OreCandidateBatch;

/** Loads the library in a real JVM and prints a few of the numbers it computes. */
public final class Demo {
    private Demo() {}

    public static void main(String[] args) {
        int caps = VornhaliteNatives.capabilities0();
        System.out.println("vornhalite_native loaded; AVX2 kernels: "
                + ((caps & VornhaliteNatives.AVX2) != 0 ? "yes" : "no (portable path)"));

        // Inputs: sixteen octave lists of 4 to 8 slots each, with seeded random permutations,
        // origins and amplitudes, the way a world generator builds its noises.
        SplittableRandom random = new SplittableRandom(1234);
        OctaveList[] lists = new OctaveList[16];
        for (int i = 0; i < lists.length; i++) {
            lists[i] = OctaveList.random(random, 4 + i % 5);
        }
        System.out.println("inputs: 16 seeded random octave lists of 4 to 8 slots");

        // Climate: two shift noises and four output noises, sampled along a line of blocks.
        int count = 4;
        ByteBuffer plan = ByteBuffer.allocateDirect(80 + 40 * count).order(ByteOrder.LITTLE_ENDIAN);
        for (int r = 0; r < count + 2; r++) {
            OctaveList first = lists[2 * r];
            OctaveList second = lists[2 * r + 1];
            int o = 40 * r;
            plan.putLong(o, first.address).putLong(o + 8, second.address);
            plan.putInt(o + 16, first.count()).putInt(o + 20, second.count());
            plan.putDouble(o + 24, 0.8 + 0.05 * r).putDouble(o + 32, 0.25);
        }
        double[] climate = new double[count];
        System.out.println();
        System.out.println("climate: a plan of two shift noises and four output noises (scale 0.25),");
        System.out.println("sampled at five blocks along z = 77 (temperature, humidity, continentalness, erosion):");
        for (int x = -4096; x <= 4096; x += 2048) {
            boolean ok = NativeClimateSampler.sampleBatch0(plan, x, 77, climate);
            System.out.printf("  x=%6d z=77: %s %s%n", x, ok ? "" : "rejected",
                    ok ? String.format("%+.6f %+.6f %+.6f %+.6f", climate[0], climate[1], climate[2],
                            climate[3]) : "");
        }

        // Normal noise down one column, next to the plain Java form of the same rule.
        double[] column = new double[64];
        boolean ok = PerlinNativeSampler.sample0(lists[0].address, lists[0].count(),
                lists[1].address, lists[1].count(), 1.0, 10.5, 64.0, -3.25, 0.25, column.length,
                column);
        System.out.println();
        System.out.println("normal noise of lists 0 and 1 down a column of " + column.length
                + " points (10.5, 64 + 0.25 i, -3.25), native and in plain Java: "
                + (ok ? "" : "rejected"));
        int same = 0;
        double worst = 0.0;
        for (int i = 0; i < column.length; i++) {
            double y = 64.0 + 0.25 * i;
            double java = ReferenceNoise.normalRunning(lists[0], lists[1], 1.0, 10.5, y, -3.25);
            if (Double.doubleToRawLongBits(java) == Double.doubleToRawLongBits(column[i])) {
                same++;
            } else {
                worst = Math.max(worst, Math.abs(java - column[i]));
            }
            if (i % 16 == 0) {
                System.out.printf("  y=%6.2f native %+.17f   java %+.17f%n", y, column[i], java);
            }
        }
        System.out.println(same == column.length
                ? "  all " + same + " native values equal the Java values bit for bit"
                : "  " + same + " of " + column.length + " values equal bit for bit; largest difference "
                        + worst);

        int[] codes = new int[4096];
        double[] balls = {8.5, 8.5, 8.5, 3.0, 12.0, 9.0, 8.5, 2.5};
        int n = OreCandidateBatch.collect0(balls, 2, codes, 0, 0, 0, 16, 16, 0, 16);
        System.out.println();
        System.out.println("ore blob: two overlapping balls (r = 3 and 2.5) in a 16 x 16 x 16 region cover "
                + n + " blocks");
    }
}
