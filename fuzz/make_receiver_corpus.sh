#!/bin/sh
# Seeds for fuzz_receiver_replies: replies of each serial protocol as the tests script them,
# each behind the byte that picks the low-rate poll size.
set -e
out=${1:?usage: make_receiver_corpus.sh OUTPUT_DIR}
mkdir -p "$out"
seed() { printf "$2" > "$out/$1"; }
seed xrd_mode_list '\007!1abcGOLR;;HRPT\r\n'
seed xrd_refused '\001!0abcbad mode\r\n'
seed xrd_product '\002!1abcLRD-200B;1234;2.1\r\n'
seed xrd_short '\003!1\r\n'
seed rfm_model '\004!1abcmodel: A1\r\n'
seed metcom_modes '\0053 HRPT\rz\r8 GOLR\r'
seed metcom_number '\006-70.04\r'
seed novella_status '\007{AAF01691000I2T125L1M0J0?1}M'
seed novella_alarms '\010{A?11000110}x'
seed lowrate_frames '\011AB\300\000B0064000\300\300\000C>\300'
seed lowrate_status '\012\300\000B0146900\300\300\000I0146900\300\300\000C0100000\300\300\000V0,1,0,7\300\300\000a24030503140709\300\300\000P032301011200000\300'
seed lowrate_refused '\013\300\000B?1\300\300\000C>\300'
seed lowrate_w '\014\300\000W\300\300\000B0064000\300'
