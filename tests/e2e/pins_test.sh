# The pins of the component, with their types, directions and first values.
source "${E2E_DIR:?}/lib.sh" || exit 1
e2e_begin pins

# Each row: fixture, golden file. A line so slow that the silence before the first request
# lasts a second (1 ms a bit, 100 characters): the pins show what start-up gave them.
rows="register.ini register-pins.golden
coil.ini coil-pins.golden"

while read -r -u 3 fixture golden; do
    new_comp
    config=$(make_config "$fixture" RS485.BaudRate=1000 RS485.ProtocolDelay=100)
    sim_start "$config"
    tornix_start "$config"
    halcmd show pin "$COMP" | filter_pins >"$T/$golden"
    expect_eq "requests before the pins were shown" 0 "$(sim_requests)"
    expect_file "$FIXTURES/e2e/$golden" "$T/$golden"
    tornix_stop
    expect_orderly_stop
    sim_stop
done 3<<<"$rows"
