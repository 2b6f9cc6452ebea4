# Each test's time limit in ctest: about three times what it took in a full run of scripts/test,
# in the plain build, the AddressSanitizer build and the ThreadSanitizer build, so that a test
# that hangs fails within minutes under its own name instead of using up CI's 90 minutes. Never
# below 30 s: a short test can take that long on a busy machine. A test not listed keeps 300 s
# until its times are measured and entered here (scripts/test-times prints them from the last
# full run).
#
# Test, then its milliseconds in the plain, AddressSanitizer and ThreadSanitizer builds ("-"
# where that build does not run it), the larger of two full runs on 15 cores shared with other
# work.
set(pakmule_test_times
    install_layout               270     620       -
    layer_check                 1920    2750       -
    tst_access                    60     100       -
    tst_asciiinifile             160     460       -
    tst_bitmap                    30      80       -
    tst_cmdline                   10      30       -
    tst_controls                 190     550     790
    tst_diskdrive              17240   18570   22320
    tst_drivemap                  50     110       -
    tst_dskimage                1160    2160       -
    tst_dskset                 10000   15000       -
    tst_e2e_access              3630    3830       -
    tst_e2e_closing             3220    3940       -
    tst_e2e_dialog            179300  197290       -
    tst_e2e_diskette            3940    4130       -
    tst_e2e_keyboard            4080    4370       -
    tst_e2e_machine            50110   51090       -
    tst_e2e_names               7990    8810       -
    tst_e2e_palette            10940   11290       -
    tst_e2e_samplerun           4520    4930       -
    tst_e2e_sets               52010   54590       -
    tst_e2e_taps               13690   15020       -
    tst_extraction              7170    7620   12430
    tst_fadeedit                4090    4200    4650
    tst_faults                 23900   17500   85140
    tst_find                     340     610    3110
    tst_guest                  20000   25000       -
    tst_hints                   1040    1190       -
    tst_hostenv                   50     140    3150
    tst_hostnames                 60     200    1200
    tst_json                      10      40       -
    tst_launch                   240     310       -
    tst_layoutloader              20      70       -
    tst_libvirt                32600   38760   43010
    tst_loaddskf                2580    8340   29520
    tst_machine                12000   16000       -
    tst_machinewait           110000  115000       -
    tst_mainwindow              2020    2410    3620
    tst_opendialog              2580    4290       -
    tst_pakthread               1070    1170    2230
    tst_process                  330     350       -
    tst_queues                   720     770    1870
    tst_realdrive                250     430    1680
    tst_samplerun                130     360    2300
    tst_samples                   70      90       -
    tst_scheduling                40      60       -
    tst_sessionend               670    1010    2780
    tst_sessionlog               810     810    2240
    tst_sessions                8880    9210   11370
    tst_settings                6240   21770   27930
    tst_statustexts               20      70       -
    tst_svdc                     290    1510       -
    tst_texts                    170     240       -
    tst_tiledbitmap               40     120       -
    tst_tthread                   80     120      70
    tst_vboxmachine            40870   44940       -
    tst_wildcard                  10      30       -
)

function(pakmule_timeout test)
    set(column 1)
    if(PAKMULE_SANITIZE MATCHES "address")
        set(column 2)
    elseif(PAKMULE_SANITIZE MATCHES "thread")
        set(column 3)
    endif()
    set(seconds 300)
    list(FIND pakmule_test_times ${test} at)
    if(at GREATER_EQUAL 0)
        math(EXPR at "${at} + ${column}")
        list(GET pakmule_test_times ${at} ms)
        if(NOT ms STREQUAL "-")
            math(EXPR seconds "(${ms} * 3 + 999) / 1000")
            if(seconds LESS 30)
                set(seconds 30)
            endif()
        endif()
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
endfunction()
