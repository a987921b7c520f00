/* Machine-dependent JNI types and linkage for 64-bit Windows, for cross-building the library with
 * mingw-w64 against the JDK's platform-independent jni.h. On Windows x64 there is one calling
 * convention, so JNICALL only names it; jint is 32 bits and jlong 64 bits as the ABI requires. */
#ifndef VH_WIN32_JNI_MD_H
#define VH_WIN32_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
