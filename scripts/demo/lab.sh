# The demo's lab network, shared by scripts/demo/run-demo and scripts/bench-startup.
# Sourced with ROOT (the repository) and BUILD (the build folder) set; fills LAB_ARGS with
# the veltrane-netlab arguments that build it and start the three simulated boards:
#
#   segment "lan":  pc 10.42.0.1/24 (the program)
#                   b1 10.42.0.11/24, b2 10.42.0.12/24 (the program's subnet)
#                   b3 10.42.1.20/24 (another subnet, answers by broadcast)
#
# Everything lives in private network namespaces that veltrane-netlab makes and removes.

NETLAB="$BUILD/tools/netlab/veltrane-netlab"
SIMBOARD="$BUILD/tools/simboard/veltrane-simboard"
PROGRAM="$BUILD/app/veltrane"
# The program with the demo's pictures and the start-up benchmark's figures.
DEMOSHOTS="$BUILD/tools/demoshots/veltrane-demoshots"
DEMO_DIR="$ROOT/scripts/demo"

LAB_ARGS=(
  --host pc=10.42.0.1/24@02:00:00:42:00:01
  --host b1=10.42.0.11/24@02:00:00:42:00:11
  --host b2=10.42.0.12/24@02:00:00:42:00:12
  --host b3=10.42.1.20/24@02:00:00:42:01:20
  --bg "b1 $SIMBOARD $DEMO_DIR/board-near1.conf"
  --bg "b2 $SIMBOARD $DEMO_DIR/board-near2.conf"
  --bg "b3 $SIMBOARD $DEMO_DIR/board-far.conf"
)

for tool in "$NETLAB" "$SIMBOARD" "$PROGRAM" "$DEMOSHOTS"; do
  if [ ! -x "$tool" ]; then
    echo "demo: $tool is missing: build first (make build)" >&2
    exit 1
  fi
done
case "$ROOT$BUILD" in
  *" "*) echo "demo: the repository path must not contain blanks" >&2; exit 1 ;;
esac
