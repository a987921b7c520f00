/*
 * Declares the C-linkage functions through which Java code calls the native library, so the names
 * and types here are the binding contract. Each native method name spells out the Java package,
 * class and method, and extern "C" keeps it unmangled so that the VM can find it by lookup. A
 * jclass second parameter marks a static native method. Bulk data crosses as Java arrays, as
 * buffer objects or as raw addresses held in a jlong, with scalars passed by value. A rename or a
 * changed parameter must be made on the Java side too, or the call no longer links or misreads its
 * arguments.
 */
#pragma once
// The JNI entry points the library exports. The Java host binds them by name; the build checks
// these prototypes against headers that javac generates from the host's native declarations.
#include <jni.h>

extern "C" {

// Called by the VM itself when the library is loaded, not by a Java declaration. The result must
// be a JNI version the VM supports, otherwise the load fails.
JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* reserved);

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_VornhaliteNatives_capabilities0(JNIEnv* env,
                                                                                       jclass cls);

JNIEXPORT jlong JNICALL Java_net_tov_vornhalite_natives_NativeSurfaceSampler_address0(
    JNIEnv* env, jclass cls, jobject buffer);

// The Perlin sampling calls below take their octave lists as jlong addresses and reject 0, so an
// address has to be obtained before sampling.
JNIEXPORT jlong JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_address0(
    JNIEnv* env, jclass cls, jobject buffer);

// Writes count samples, 1 to 256, from index 0 of output. Either octave count may be 0 to 32.
// JNI_FALSE means the request was rejected before the kernel ran and output was left as it was.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_sample0(
    JNIEnv* env, jclass cls, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble y_step,
    jint count, jdoubleArray output);

// Unlike the Perlin calls, the three addresses come without octave counts, and the grid is placed
// by int bases and int steps.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_BlendedNativeSampler_sampleGrid0(
    JNIEnv* env, jclass cls, jlong min_address, jlong max_address, jlong main_address,
    jdouble xz_multiplier, jdouble y_multiplier, jdouble xz_factor, jdouble y_factor,
    jdouble smear_scale_multiplier, jint base_x, jint base_y, jint base_z, jint step_x,
    jint step_y, jint step_z, jint x_count, jint y_count, jint z_count, jdoubleArray output);

// Each axis count must be at least 1 and their product at most 4096: 16 x 16 x 16 is accepted, 17
// x 16 x 16 = 4352 is rejected with JNI_FALSE. The octave limits are those of sample0.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleGrid0(
    JNIEnv* env, jclass cls, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble x_step,
    jdouble y_step, jdouble z_step, jint x_count, jint y_count, jint z_count, jdoubleArray output);

// Takes the same arguments and passes the same checks as sampleGrid0, but runs a different kernel,
// so the two are not interchangeable where exact values matter.
JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGrid0(
    JNIEnv* env, jclass cls, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble x_step,
    jdouble y_step, jdouble z_step, jint x_count, jint y_count, jint z_count, jdoubleArray output);

// The float counterpart of sampleApproximateGrid0; only the element type of output differs in the
// signature.
JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_PerlinNativeSampler_sampleApproximateGridFloat0(
    JNIEnv* env, jclass cls, jlong first_address, jint first_octaves, jlong second_address,
    jint second_octaves, jdouble value_factor, jdouble x, jdouble y, jdouble z, jdouble x_step,
    jdouble y_step, jdouble z_step, jint x_count, jint y_count, jint z_count, jfloatArray output);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeClimateSampler_sampleBatch0(
    JNIEnv* env, jclass cls, jobject plan, jint x, jint z, jdoubleArray output);

// Reads four doubles per ball: centre x, y, z, then radius; a negative radius skips the ball.
// min_y is inclusive and max_y exclusive. Returns the number of codes written, or -1 for a
// rejected request or when the codes outgrow the output. Ball 2 at local x 3, y 4, z 5 gives
// 0x02050403.
JNIEXPORT jint JNICALL Java_net_tov_vornhalite_worldgen_OreCandidateBatch_collect0(
    JNIEnv* env, jclass cls, jdoubleArray balls_array, jint count, jintArray output_array,
    jint origin_x, jint origin_y, jint origin_z, jint width, jint height, jint min_y, jint max_y);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_evaluate0(
    JNIEnv* env, jclass cls, jdoubleArray density_values, jdoubleArray barrier_values,
    jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types,
    jint global_fluid_level, jbyte global_fluid_type, jint base_y, jint cell_width,
    jint cell_height, jintArray deferred_indices, jint deferred_count, jbyteArray output);

// The signature ends in ten jints, so swapping two of them changes no type and a comparison of
// types alone will not notice. Keep the order in step with the Java declaration.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_locate0(
    JNIEnv* env, jclass cls, jdoubleArray density_values, jbyteArray global_materials,
    jlongArray candidates, jshortArray packed_locations, jint min_grid_x, jint min_grid_y,
    jint min_grid_z, jint grid_size_x, jint grid_size_z, jint base_x, jint base_y, jint base_z,
    jint cell_width, jint cell_height);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_classify0(
    JNIEnv* env, jclass cls, jdoubleArray density_values, jbyteArray global_materials,
    jlongArray candidates, jintArray fluid_levels, jbyteArray fluid_types, jint base_y,
    jint cell_width, jint cell_height, jbyteArray output);

// deferred_count is an array here but a plain jint in evaluate0. A jint is passed by value, so
// only the array form lets native code hand a number back through the argument.
JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepare0(
    JNIEnv* env, jclass cls, jdoubleArray density_values, jlongArray candidates,
    jshortArray packed_locations, jintArray fluid_levels, jbyteArray fluid_types,
    jint global_fluid_level, jbyte global_fluid_type, jint min_grid_x, jint min_grid_y,
    jint min_grid_z, jint grid_size_x, jint grid_size_z, jint base_x, jint base_y, jint base_z,
    jint cell_width, jint cell_height, jintArray deferred_indices, jintArray deferred_count,
    jbyteArray output);

// Each point is four ints, the last of which must not be negative. output_array must hold size
// cubed ints even if few positions are selected: size 16 needs 4096. Returns the number written, 0
// when nothing qualifies, or -1 on rejection.
JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeGeodeSampler_filter0(
    JNIEnv* env, jclass cls, jlong first_address, jint first_count, jlong second_address,
    jint second_count, jdouble factor, jint x, jint y, jint z, jint size, jdouble multiplier,
    jdouble threshold, jintArray points_array, jintArray output_array);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluate0(
    JNIEnv* env, jclass cls, jobject program_buffer, jint program_length, jint base_x,
    jint base_y, jint base_z, jint cell_width, jint cell_height, jdoubleArray output);

JNIEXPORT jboolean JNICALL
Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateWithInputs0(
    JNIEnv* env, jclass cls, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint base_x, jint base_y, jint base_z, jint cell_width, jint cell_height,
    jdoubleArray output);
// Takes its program, input, output and cache as raw addresses, where the density calls take buffer
// objects. The final 5 belongs to the Java method name.
JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeSurfaceSampler_columnAddress5(
    JNIEnv* env, jclass cls, jlong program_address, jint program_length, jlong input_address,
    jlong output_address, jlong cache_address, jint count, jint x, jint z);

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_preliminarySurfaceLevel0(
    JNIEnv* env, jclass cls, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint cache_count, jint x, jint z, jint min_y, jint max_y, jint step);

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_contextBytes0(
    JNIEnv* env, jclass cls, jint count);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeAquiferSampler_createContext0(
    JNIEnv* env, jclass cls, jobject buffer, jshortArray locations, jintArray levels,
    jbyteArray types, jint min_x, jint min_y, jint min_z, jint sx, jint sz);

JNIEXPORT jint JNICALL
Java_net_tov_vornhalite_natives_NativeAquiferSampler_prepareContextResult0(
    JNIEnv* env, jclass cls, jobject buffer, jdoubleArray density, jlongArray candidates,
    jint global_level, jbyte global_type, jint base_x, jint base_y, jint base_z, jint cell_width,
    jint cell_height, jintArray deferred, jbyteArray output);

JNIEXPORT jint JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_firstAirCell0(
    JNIEnv* env, jclass cls, jobject bytecode, jint length, jdoubleArray left_near,
    jdoubleArray left_far, jdoubleArray right_near, jdoubleArray right_far, jint first_dry,
    jint count);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateSlice0(
    JNIEnv* env, jclass cls, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint x, jint y, jint z, jint step, jint count, jdoubleArray output);

JNIEXPORT jboolean JNICALL Java_net_tov_vornhalite_natives_NativeDensitySampler_evaluateLattice0(
    JNIEnv* env, jclass cls, jobject program_buffer, jint program_length, jobject input_buffer,
    jint input_count, jint x, jint y, jint z, jint step_xz, jint step_y, jint width, jint height,
    jdoubleArray output);

}  // extern "C"
