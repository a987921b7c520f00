package net.tov.vornhalite.test;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.List;
import java.util.stream.Collectors;
import net.tov.vornhalite.natives.VornhaliteNatives;

/**
 * Run after {@code cmake --install}: the JVM has loaded the installed file named by the library
 * property, and no other copy of the library.
 */
public final class InstalledLibraryCheck {
    private InstalledLibraryCheck() {}

    public static void testTheInstalledFileIsTheOneLoaded() throws IOException {
        String wanted = System.getProperty(VornhaliteNatives.LIBRARY_PROPERTY);
        Check.isTrue(wanted != null, "run with -D" + VornhaliteNatives.LIBRARY_PROPERTY);
        VornhaliteNatives.capabilities0();
        Path installed = Paths.get(wanted).toRealPath();
        List<String> mapped = Files.readAllLines(Paths.get("/proc/self/maps")).stream()
                .filter(line -> line.contains("vornhalite_native"))
                .map(line -> line.substring(line.indexOf('/')))
                .distinct()
                .collect(Collectors.toList());
        Check.isTrue(!mapped.isEmpty(), "no vornhalite_native mapping found");
        for (String file : mapped) {
            Check.isTrue(Paths.get(file).toRealPath().equals(installed),
                    "loaded " + file + ", not the installed " + installed);
        }
    }
}
