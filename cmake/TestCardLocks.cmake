# zk583_own_card_locks(): gives each test of the calling folder a card lock
# folder of its own (ZK583_LOCK_DIR=<build>/locks/<test>), so that tests that
# run side by side never find card 0 held by each other. Called once in each
# tests folder; it applies to every test of the folder when the folder's
# CMakeLists.txt has been read, including those added after the call.
function(zk583_own_card_locks)
    cmake_language(DEFER CALL _zk583_own_card_locks_now)
endfunction()

function(_zk583_own_card_locks_now)
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        set(folder ${PROJECT_BINARY_DIR}/locks/${test})
        file(MAKE_DIRECTORY ${folder})
        set_property(TEST ${test} APPEND PROPERTY
            ENVIRONMENT_MODIFICATION "ZK583_LOCK_DIR=set:${folder}")
    endforeach()
endfunction()
