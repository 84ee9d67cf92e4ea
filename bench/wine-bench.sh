# Sourced by the bench scripts. run_under_wine TARGET [ARGS...] builds TARGET
# of the windows build (a bench of its own, so always brought up to date) and
# runs its exe with ARGS in a throwaway 32-bit prefix under build/windows,
# removed when the script ends. Expects `root` set to the checkout.
run_under_wine() {
  local target=$1
  shift
  local build=$root/build/windows
  cmake --build "$build" --target "$target" >/dev/null
  wine_bench_state=$build/bench-$target
  mkdir -p "$wine_bench_state"
  trap '"$root/scripts/wine-test-env.sh" cleanup "$wine_bench_state" 32 >/dev/null 2>&1 || true' EXIT
  "$root/scripts/wine-test-env.sh" setup "$wine_bench_state" 32 >/dev/null
  SELVARINE_WINE_ARCH=32 "$root/scripts/wine-run" "$wine_bench_state" "$build/bin/$target.exe" "$@"
}
