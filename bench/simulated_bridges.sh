# Sourced by the timing scripts: simulated bridges as background processes whose commands go
# through a FIFO. Needs $bin (the build's bin/) and $work (a scratch folder removed at exit).

sims=0

# Starts a simulated bridge with the given options; sets SIM_PATH (its port), SIM_IN (the
# descriptor to send commands to) and SIM_PID.
start_sim() {
    sims=$((sims + 1))
    local dir=$work/sim$sims
    mkdir "$dir"
    mkfifo "$dir/in"
    "$bin/quillon-sim" "$@" <"$dir/in" >"$dir/out" 2>/dev/null &
    SIM_PID=$!
    exec {SIM_IN}>"$dir/in"
    until grep -q '^ready ' "$dir/out" 2>/dev/null; do sleep 0.01; done
    SIM_PATH=$(sed -n 's/^ready //p' "$dir/out")
}

# Ends the bridge that SIM_IN and SIM_PID name.
stop_sim() {
    echo quit >&"$SIM_IN" 2>/dev/null || true
    exec {SIM_IN}>&-
    wait "$SIM_PID" 2>/dev/null || true
}
