package net.tov.vornhalite.test;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Random;
import java.util.SplittableRandom;
import net.tov.vornhalite.natives.NativeSurfaceSampler;

public final class SurfaceTests {
    private SurfaceTests() {}

    /** A surface-rule program as the host lays it out, in a direct buffer of exactly its length. */
    static final class Program {
        final List<int[]> nodes = new ArrayList<>();     // op, a, b, c, d, yes, no
        final List<long[]> randoms = new ArrayList<>();  // low, high, kind
        final List<Object[]> noises = new ArrayList<>(); // first, second, factor, min, max, yScale, xzScale
        final List<int[][]> simplexes = new ArrayList<>(); // octave permutations
        final List<Object[]> climates = new ArrayList<>(); // base, modifier, temperature, frozen, information
        final List<Integer> indices = new ArrayList<>();
        int[] entries = {0};
        ByteBuffer buffer;
        long address;
        int length;

        Program build() {
            int nodeAt = align(64 + 4 * entries.length);
            int randomAt = nodeAt + 32 * nodes.size();
            int noiseAt = randomAt + 32 * randoms.size();
            int simplexAt = noiseAt + 64 * noises.size();
            int climateAt = simplexAt + 32 * simplexes.size();
            int indexAt = climateAt + 24 * climates.size();
            int dataAt = align(indexAt + 4 * indices.size());
            int octaves = 0;
            for (int[][] s : simplexes) {
                octaves += s.length;
            }
            length = dataAt + 264 * octaves;
            // A slice starting on an 8-byte boundary, exactly as long as the program.
            ByteBuffer raw = ByteBuffer.allocateDirect(length + 8);
            buffer = raw.alignedSlice(8).limit(length).slice().order(ByteOrder.LITTLE_ENDIAN);
            int[] header = {7, entries.length, nodes.size(), nodeAt, randoms.size(), noises.size(),
                simplexes.size(), climates.size(), noiseAt, simplexAt, climateAt, indexAt,
                indices.size(), dataAt, length - dataAt, 0};
            for (int i = 0; i < 16; i++) {
                buffer.putInt(4 * i, header[i]);
            }
            for (int i = 0; i < entries.length; i++) {
                buffer.putInt(64 + 4 * i, entries[i]);
            }
            for (int i = 0; i < nodes.size(); i++) {
                for (int f = 0; f < 7; f++) {
                    buffer.putInt(nodeAt + 32 * i + 4 * f, nodes.get(i)[f]);
                }
            }
            for (int i = 0; i < randoms.size(); i++) {
                long[] r = randoms.get(i);
                buffer.putLong(randomAt + 32 * i, r[0]).putLong(randomAt + 32 * i + 8, r[1])
                        .putInt(randomAt + 32 * i + 16, (int) r[2]);
            }
            for (int i = 0; i < noises.size(); i++) {
                Object[] n = noises.get(i);
                OctaveList first = (OctaveList) n[0];
                OctaveList second = (OctaveList) n[1];
                int at = noiseAt + 64 * i;
                buffer.putLong(at, first.address).putLong(at + 8, second.address)
                        .putInt(at + 16, first.count()).putInt(at + 20, second.count());
                for (int f = 0; f < 5; f++) {
                    buffer.putDouble(at + 24 + 8 * f, (Double) n[2 + f]);
                }
            }
            int octaveAt = dataAt;
            for (int i = 0; i < simplexes.size(); i++) {
                int[][] s = simplexes.get(i);
                int at = simplexAt + 32 * i;
                buffer.putInt(at, octaveAt).putInt(at + 4, s.length).putDouble(at + 8, 0.5)
                        .putDouble(at + 16, 0.6);
                for (int[] perm : s) {
                    for (int k = 0; k < 256; k++) {
                        buffer.put(octaveAt + k, (byte) perm[k]);
                    }
                    buffer.put(octaveAt + 256, (byte) 1);
                    octaveAt += 264;
                }
            }
            for (int i = 0; i < climates.size(); i++) {
                Object[] c = climates.get(i);
                int at = climateAt + 24 * i;
                buffer.putFloat(at, (Float) c[0]);
                for (int f = 1; f < 5; f++) {
                    buffer.putInt(at + 4 * f, (Integer) c[f]);
                }
            }
            for (int i = 0; i < indices.size(); i++) {
                buffer.putInt(indexAt + 4 * i, indices.get(i));
            }
            address = NativeSurfaceSampler.address0(buffer);
            Check.isTrue(address != 0 && address % 8 == 0, "an aligned native address");
            return this;
        }

        static int align(int v) {
            return (v + 7) & ~7;
        }
    }

    /** A direct block of n bytes at an 8-byte boundary with its address. */
    static final class Block {
        final ByteBuffer buffer;
        final long address;

        Block(int n) {
            buffer = ByteBuffer.allocateDirect(n + 8).alignedSlice(8).limit(n).slice()
                    .order(ByteOrder.LITTLE_ENDIAN);
            address = NativeSurfaceSampler.address0(buffer);
        }

        void fill(byte b) {
            for (int i = 0; i < buffer.capacity(); i++) {
                buffer.put(i, b);
            }
        }

        byte[] bytes() {
            byte[] out = new byte[buffer.capacity()];
            buffer.get(0, out);
            return out;
        }
    }

    static Block request(int y, int reserved, int tx, int ty, int tz) {
        Block r = new Block(64);
        r.buffer.putInt(0, y).putInt(4, 0).putInt(8, 100).putInt(12, Integer.MIN_VALUE)
                .putInt(16, 2).putInt(20, 0).putDouble(24, 0.25).putInt(32, 0).putInt(36, reserved)
                .putInt(40, 1).putInt(44, 0).putInt(48, tx).putInt(52, ty).putInt(56, tz);
        return r;
    }

    static int column(Program p, Block request, Block output, Block cache, int count, int x, int z) {
        return NativeSurfaceSampler.columnAddress5(p.address, p.length, request.address,
                output.address, cache.address, count, x, z);
    }

    /** The block hash of a random band position, then the config's low word. */
    static long positionalSeed(long low, int x, int y, int z) {
        int xh = x * 3129871;
        long seed = (long) (xh ^ y) ^ ((long) z * 116129781L);
        long h = (seed * 42317861L + 11L) * seed;
        return (h >> 16) ^ low;
    }

    public static void testRandomBandsDrawTheFirstFloatOfJavaUtilRandom() {
        SplittableRandom random = new SplittableRandom(1717);
        for (int round = 0; round < 20; round++) {
            Program p = new Program();
            long low = random.nextLong();
            p.randoms.add(new long[] {low, random.nextLong(), 1});
            int a = -64;
            int b = 320;
            p.nodes.add(new int[] {9, a, b, 0, 0, 1, 2});
            p.nodes.add(new int[] {0, 11, 0, 0, 0, 0, 0});
            p.nodes.add(new int[] {0, 22, 0, 0, 0, 0, 0});
            p.build();
            Block cache = new Block(8864);
            Block out = new Block(96);
            int passes = 0;
            for (int i = 0; i < 500; i++) {
                int x = random.nextInt(-30000000, 30000000);
                int z = random.nextInt(-30000000, 30000000);
                int y = random.nextInt(a + 1, b);
                float f = new Random(positionalSeed(low, x, y, z)).nextFloat();
                double t = ((double) y - a) / ((double) b - a);
                int expected = (1.0 - t) > f ? 11 : 22;
                passes += expected == 11 ? 1 : 0;
                Check.equal(1, column(p, request(y, 31, 0, y, 0), out, cache, 1, x, z), "one record");
                Check.equal(expected, out.buffer.getInt(0), "band at " + x + ", " + y + ", " + z);
                Check.equal(y, out.buffer.getInt(8), "bottom");
            }
            Check.isTrue(passes > 100 && passes < 400, "both outcomes occur");
        }
    }

    /** A program of most node kinds over noise, simplex and climate records. */
    static Program mixed(SplittableRandom random) {
        Program p = new Program();
        p.entries = new int[] {0, 3};
        for (int i = 0; i < 2; i++) {
            p.noises.add(new Object[] {OctaveList.random(random, 2), OctaveList.random(random, 1),
                random.nextDouble(0.5, 1.5), -0.3, 0.3, i == 0 ? 0.0 : 0.02, 0.01});
        }
        int[][] octaves = new int[3][256];
        for (int[] perm : octaves) {
            OctaveList.shuffle(random, perm);
        }
        p.simplexes.add(octaves);
        p.climates.add(new Object[] {0.45f, 1, 0, 0, 0});
        p.randoms.add(new long[] {random.nextLong(), random.nextLong(), 2});
        int bands = p.indices.size();
        p.indices.addAll(Arrays.asList(4, 4, 5, 6, 6, 6));
        p.nodes.add(new int[] {2, 63, 0, 0, 0, 1, 3});           // 0: y >= 63
        p.nodes.add(new int[] {10, 0, 1, 0, 0, 2, 6});           // 1: noise range, y-independent
        p.nodes.add(new int[] {11, 0, 0, 0, 0, 7, 8});           // 2: cold climate
        p.nodes.add(new int[] {1, 3, 1, 4, 0, 4, 5});            // 3: depth test with secondary
        p.nodes.add(new int[] {9, 20, 40, 0, 0, 9, 10});         // 4: random band
        p.nodes.add(new int[] {10, 1, 0, 0, 0, 9, 11});          // 5: noise range, y-dependent
        p.nodes.add(new int[] {12, 0, bands, 6, 1, 0, 0});       // 6: bands
        p.nodes.add(new int[] {0, 1, 0, 0, 0, 0, 0});
        p.nodes.add(new int[] {0, 2, 0, 0, 0, 0, 0});
        p.nodes.add(new int[] {0, 3, 0, 0, 0, 0, 0});
        p.nodes.add(new int[] {0, 4, 0, 0, 0, 0, 0});
        p.nodes.add(new int[] {0, -2, 0, 0, 0, 0, 0});
        return p.build();
    }

    /** Every record of a run of calls over many columns, as one int array. */
    static int[] runColumns(Program p, int seed) {
        SplittableRandom random = new SplittableRandom(seed);
        Block cache = new Block(8864);
        Block out = new Block(96);
        List<Integer> log = new ArrayList<>();
        for (int column = 0; column < 300; column++) {
            int x = random.nextInt(-1000000, 1000000);
            int z = random.nextInt(-1000000, 1000000);
            int y = random.nextInt(40, 320);
            int left = 384;
            int calls = 0;
            while (left > 0 && calls < 40) {
                out.fill((byte) 0x5A);
                int covered = 384 - left;
                int ret = column(p, request(y - covered, 31, x, y - covered, z), out, cache, -left, x, z);
                log.add(ret);
                if (ret <= 0) {
                    break;
                }
                for (int i = 0; i < 3 * ret; i++) {
                    log.add(out.buffer.getInt(4 * i));
                }
                int bottom = out.buffer.getInt(12 * (ret - 1) + 8);
                left = 384 - (y - bottom + 1);
                calls++;
            }
        }
        int[] a = new int[log.size()];
        for (int i = 0; i < a.length; i++) {
            a[i] = log.get(i);
        }
        return a;
    }

    public static void testThreadsWithTheirOwnCachesAgreeWithOne() throws Exception {
        Program p = mixed(new SplittableRandom(33));
        int[] expected = runColumns(p, 5);
        Check.isTrue(expected.length > 3000, "the columns produced records");
        Check.onThreads(4, thread -> Check.same(expected, runColumns(p, 5), "thread " + thread));
    }

    public static void testRejectedCallsLeaveTheOutputUntouched() {
        Program p = mixed(new SplittableRandom(34));
        Block out = new Block(96);
        Block cache = new Block(8864);
        Block req = request(100, 31, 0, 100, 0);
        out.fill((byte) 0x5A);
        byte[] before = out.bytes();
        Check.equal(-1, column(p, req, out, cache, 0, 0, 0), "count 0");
        Check.equal(-1, column(p, req, out, cache, 129, 0, 0), "count 129");
        Check.equal(-1, column(p, req, out, cache, -4097, 0, 0), "count -4097");
        Check.equal(-1, NativeSurfaceSampler.columnAddress5(p.address, 63, req.address, out.address,
                cache.address, -10, 0, 0), "length 63");
        Check.equal(-1, NativeSurfaceSampler.columnAddress5(p.address + 4, p.length, req.address,
                out.address, cache.address, -10, 0, 0), "a misaligned program");
        Check.equal(-1, NativeSurfaceSampler.columnAddress5(p.address, p.length, 0, out.address,
                cache.address, -10, 0, 0), "no request");
        Block bad = request(100, 31, 0, 100, 0);
        bad.buffer.putInt(32, -1);
        Check.equal(-1, column(p, bad, out, cache, -10, 0, 0), "biome -1");
        p.buffer.putInt(0, 6);
        Check.equal(-1, column(p, req, out, cache, -10, 0, 0), "version 6");
        p.buffer.putInt(0, 7);
        Check.isTrue(Arrays.equals(before, out.bytes()), "output untouched");
        // A heap buffer has no address: the host gets 0 and the call refuses it.
        Check.equal(0, NativeSurfaceSampler.address0(ByteBuffer.allocate(64)), "heap buffer");
        Check.isTrue(column(p, req, out, cache, -10, 0, 0) > 0, "the repaired program answers");
    }
}
