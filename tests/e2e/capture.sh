# capture.sh PREFIX PROGRAM [ARGS...]: what halcmd loadusr starts in the end-to-end tests.
# Runs PROGRAM with its standard output in PREFIX.out and standard error in PREFIX.err, and
# leaves its exit status in PREFIX.status once it has ended. PROGRAM is a child, not exec'd,
# so the status is seen; HAL signals PROGRAM itself, by the pid it registered with.
prefix=$1
shift
"$@" >"$prefix.out" 2>"$prefix.err" </dev/null
echo $? >"$prefix.status.part"
mv "$prefix.status.part" "$prefix.status"
