# Each test's time limit in ctest: about three times what it took in a full run of scripts/test,
# in the plain build, the AddressSanitizer build and the ThreadSanitizer build, so that a test
# that hangs fails within minutes under its own name instead of using up CI's 90 minutes. Never
# below 30 s: a short test can take that long on a busy machine. A test not listed keeps 300 s
# until its times are measured and entered here (scripts/test-times prints them from the last
# full run).
#
# Test, then its milliseconds in the plain, AddressSanitizer and ThreadSanitizer builds ("-"
# where that build does not run it), measured from a full run on 15 cores shared with other
# work.
set(pakmule_test_times
    install_layout               210     430       -
    layer_check                 1110    3740       -
    tst_asciiinifile             170     840       -
    tst_bitmap                    30     170       -
    tst_cmdline                   10      70       -
    tst_controls                2220    4820    2960
    tst_drivemap                  40     440       -
    tst_dskimage                1130    3030       -
    tst_dskset                   480    1870       -
    tst_e2e_access              3710    3990       -
    tst_e2e_closing             3110    4140       -
    tst_e2e_dialog            123200  132940       -
    tst_e2e_keyboard            4160    4670       -
    tst_e2e_machine             4500    4730       -
    tst_e2e_names               8110    8490       -
    tst_e2e_palette            11000   11510       -
    tst_e2e_samplerun           4570    4810       -
    tst_e2e_sets               51930   52650       -
    tst_e2e_taps               13320   14080       -
    tst_extraction              5110    5960   15440
    tst_fadeedit                4080    4420    4310
    tst_faults                 10910   14850   74400
    tst_find                     310    2090     480
    tst_guest                   5650    9670       -
    tst_hints                   1000    1300       -
    tst_hostenv                   50     110    3200
    tst_hostnames                 70     460    1140
    tst_json                      10      40       -
    tst_launch                   240     640       -
    tst_layoutloader              20     140       -
    tst_loaddskf                2580   10740   11040
    tst_machine                 4850    7020       -
    tst_mainwindow              1990    2210    3280
    tst_pakthread               1080    1150    2430
    tst_queues                   710     860    1770
    tst_samplerun                130     280    1410
    tst_samples                   50     280       -
    tst_scheduling                40     100       -
    tst_sessionend               650     920    2040
    tst_sessionlog               680    1110    1830
    tst_sessions                8910    9300   11330
    tst_settings                5540   16440   21740
    tst_svdc                     310    2610       -
    tst_texts                    130     660       -
    tst_tiledbitmap               40     150       -
    tst_tthread                   80     180      60
    tst_vboxmachine              140     860       -
    tst_wildcard                  10      20       -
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
