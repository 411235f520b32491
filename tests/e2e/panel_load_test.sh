# Generated panels in the real PyVCP under Xvfb: every widget's pin with its type and
# direction, every name shown as the very text it was given, and a clean close.
source "${E2E_DIR:?}/lib.sh" || exit 1
source "$E2E_DIR/panel-lib.sh" || exit 1
e2e_begin panel-load
panel_begin
xvfb_start

# Fixture, the file name the panel is made from (its title), golden files.
n=0
while read -r fixture file golden; do
    n=$((n + 1))
    cp "$FIXTURES/gen/$fixture" "$T/$file"
    "$TORNIX" -V "$T/$file" >"$T/$golden.xml" 2>"$T/$golden.err" || fail "tornix -V $file failed"
    expect_eq "tornix -V $file standard error" "" "$(cat "$T/$golden.err")"

    pyvcp_start "pv$$n$n" "$T/$golden.xml"
    halcmd show pin "$PV_NAME." | filter_panel_pins >"$T/$golden-pins"
    expect_file "$FIXTURES/gen/$golden-pins.golden" "$T/$golden-pins"
    panel_texts >"$T/$golden-texts"
    expect_file "$FIXTURES/gen/$golden-texts.golden" "$T/$golden-texts"
    pyvcp_stop
done <<'ROWS'
panel.ini panel.ini panel
odd-names.ini (odd).names.ini odd-names
utf8-names.ini café.ini utf8-names
ROWS
expect_eq "panels loaded" 3 "$n"
