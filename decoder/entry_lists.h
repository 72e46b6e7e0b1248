#pragma once
// The exported names of the four decoder libraries, in table order. Each list
// applies X to every name of its library; the table, its resolvers and the
// tests are all generated from these lists so that they cannot drift apart.

// libogg: 47 names.
#define OGGVORBIS_OGG_ENTRIES(X) \
  X(oggpack_writeinit)           \
  X(oggpack_writetrunc)          \
  X(oggpack_writealign)          \
  X(oggpack_writecopy)           \
  X(oggpack_reset)               \
  X(oggpack_writeclear)          \
  X(oggpack_readinit)            \
  X(oggpack_write)               \
  X(oggpack_look)                \
  X(oggpack_look1)               \
  X(oggpack_adv)                 \
  X(oggpack_adv1)                \
  X(oggpack_read)                \
  X(oggpack_read1)               \
  X(oggpack_bytes)               \
  X(oggpack_bits)                \
  X(oggpack_get_buffer)          \
  X(ogg_stream_packetin)         \
  X(ogg_stream_pageout)          \
  X(ogg_stream_flush)            \
  X(ogg_sync_init)               \
  X(ogg_sync_clear)              \
  X(ogg_sync_reset)              \
  X(ogg_sync_destroy)            \
  X(ogg_sync_buffer)             \
  X(ogg_sync_wrote)              \
  X(ogg_sync_pageseek)           \
  X(ogg_sync_pageout)            \
  X(ogg_stream_pagein)           \
  X(ogg_stream_packetout)        \
  X(ogg_stream_packetpeek)       \
  X(ogg_stream_init)             \
  X(ogg_stream_clear)            \
  X(ogg_stream_reset)            \
  X(ogg_stream_reset_serialno)   \
  X(ogg_stream_destroy)          \
  X(ogg_stream_eos)              \
  X(ogg_page_checksum_set)       \
  X(ogg_page_version)            \
  X(ogg_page_continued)          \
  X(ogg_page_bos)                \
  X(ogg_page_eos)                \
  X(ogg_page_granulepos)         \
  X(ogg_page_serialno)           \
  X(ogg_page_pageno)             \
  X(ogg_page_packets)            \
  X(ogg_packet_clear)

// libvorbis: 29 names.
#define OGGVORBIS_VORBIS_ENTRIES(X) \
  X(vorbis_info_init)               \
  X(vorbis_info_clear)              \
  X(vorbis_info_blocksize)          \
  X(vorbis_comment_init)            \
  X(vorbis_comment_add)             \
  X(vorbis_comment_add_tag)         \
  X(vorbis_comment_query)           \
  X(vorbis_comment_query_count)     \
  X(vorbis_comment_clear)           \
  X(vorbis_block_init)              \
  X(vorbis_block_clear)             \
  X(vorbis_dsp_clear)               \
  X(vorbis_analysis_init)           \
  X(vorbis_commentheader_out)       \
  X(vorbis_analysis_headerout)      \
  X(vorbis_analysis_buffer)         \
  X(vorbis_analysis_wrote)          \
  X(vorbis_analysis_blockout)       \
  X(vorbis_analysis)                \
  X(vorbis_bitrate_addblock)        \
  X(vorbis_bitrate_flushpacket)     \
  X(vorbis_synthesis_headerin)      \
  X(vorbis_synthesis_init)          \
  X(vorbis_synthesis)               \
  X(vorbis_synthesis_trackonly)     \
  X(vorbis_synthesis_blockin)       \
  X(vorbis_synthesis_pcmout)        \
  X(vorbis_synthesis_read)          \
  X(vorbis_packet_blocksize)

// libvorbisenc: 6 names.
#define OGGVORBIS_VORBISENC_ENTRIES(X) \
  X(vorbis_encode_init)                \
  X(vorbis_encode_setup_managed)       \
  X(vorbis_encode_setup_vbr)           \
  X(vorbis_encode_init_vbr)            \
  X(vorbis_encode_setup_init)          \
  X(vorbis_encode_ctl)

// libvorbisfile: 24 names.
#define OGGVORBIS_VORBISFILE_ENTRIES(X) \
  X(ov_clear)                           \
  X(ov_open_callbacks)                  \
  X(ov_test_callbacks)                  \
  X(ov_test_open)                       \
  X(ov_bitrate)                         \
  X(ov_bitrate_instant)                 \
  X(ov_streams)                         \
  X(ov_seekable)                        \
  X(ov_serialnumber)                    \
  X(ov_raw_total)                       \
  X(ov_pcm_total)                       \
  X(ov_time_total)                      \
  X(ov_raw_seek)                        \
  X(ov_pcm_seek)                        \
  X(ov_pcm_seek_page)                   \
  X(ov_time_seek)                       \
  X(ov_time_seek_page)                  \
  X(ov_raw_tell)                        \
  X(ov_pcm_tell)                        \
  X(ov_time_tell)                       \
  X(ov_info)                            \
  X(ov_comment)                         \
  X(ov_read_float)                      \
  X(ov_read)

// The vorbisfile entries the player calls. A vorbisfile library that lacks one
// of them is refused, so that no call ever goes through a null entry.
#define OGGVORBIS_CALLED_ENTRIES(X) \
  X(ov_open_callbacks)              \
  X(ov_clear)                       \
  X(ov_read)                        \
  X(ov_bitrate)                     \
  X(ov_time_total)                  \
  X(ov_raw_total)                   \
  X(ov_time_tell)                   \
  X(ov_raw_tell)                    \
  X(ov_time_seek)                   \
  X(ov_raw_seek)                    \
  X(ov_pcm_tell)                    \
  X(ov_pcm_total)                   \
  X(ov_pcm_seek)                    \
  X(ov_comment)
