add_test(NAME DevicesRooms.NoRoomIncludesALaterOne
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/tests/check_rooms.sh ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(DevicesRooms.NoRoomIncludesALaterOne PROPERTIES LABELS devices)
