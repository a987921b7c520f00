package net.tov.vornhalite.test;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;

/**
 * Runs the public static no-argument methods named test* of the classes given on the command
 * line, in name order, and exits with status 1 if any of them throws.
 */
public final class TestRunner {
    private TestRunner() {}

    public static void main(String[] args) throws Exception {
        int failures = 0;
        int passed = 0;
        for (String name : args) {
            Class<?> cls = Class.forName(name.contains(".") ? name : "net.tov.vornhalite.test." + name);
            List<Method> tests = new ArrayList<>();
            for (Method m : cls.getDeclaredMethods()) {
                if (m.getName().startsWith("test") && Modifier.isStatic(m.getModifiers())
                        && Modifier.isPublic(m.getModifiers()) && m.getParameterCount() == 0) {
                    tests.add(m);
                }
            }
            tests.sort(Comparator.comparing(Method::getName));
            for (Method m : tests) {
                try {
                    m.invoke(null);
                    passed++;
                    System.out.println("ok   " + cls.getSimpleName() + "." + m.getName());
                } catch (InvocationTargetException e) {
                    failures++;
                    System.out.println("FAIL " + cls.getSimpleName() + "." + m.getName());
                    e.getCause().printStackTrace(System.out);
                }
            }
        }
        System.out.println(passed + " passed, " + failures + " failed in " + Arrays.toString(args));
        System.exit(failures == 0 ? 0 : 1);
    }
}
